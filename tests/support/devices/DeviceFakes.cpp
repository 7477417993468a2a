/*
 * Implements the recording side of the device fakes. Calls from the device layer are copied into
 * public lists, and the answer a test preset is returned. Except in the security and project
 * fakes, each method here holds its object's Lock while it touches those lists. The pointers
 * passed in are not kept: texts and arrays are copied before the call returns.
 */
#include "tests/support/devices/DeviceFakes.h"

#include <algorithm>
#include <cstring>

namespace fakes {

void FakeDlgSite::LogText(int level, const char* text) {
    std::lock_guard<std::mutex> lk(Lock);
    Lines.emplace_back(level, text);
}

void FakeDlgSite::SetProgress(uint32_t done, uint32_t total) {
    std::lock_guard<std::mutex> lk(Lock);
    Progress.emplace_back(done, total);
}

int FakeDlgSite::SetSocketResults(const uint32_t* values, uint32_t count) {
    std::lock_guard<std::mutex> lk(Lock);
    SocketResults.emplace_back(values, values + count);
    return SocketResultsAnswer;
}

int FakeReporter::UpdateSite(const char* siteSN, const uint32_t* codes, const AdapterCounter* counters, int count) {
    std::lock_guard<std::mutex> lk(Lock);
    // Copies kMaxSockets codes whatever count says, so the caller's array must be that long.
    Calls.push_back(Call{siteSN, std::vector<uint32_t>(codes, codes + kMaxSockets), count});
    return 0;
}

// The old flag is saved in the initializer list, before the body overwrites it, so the destructor
// can put it back.
FakeRemote::FakeRemote(bool serverRunning) : m_oldRunning(ServerRunning) {
    SetRemoteCallbacks(this);
    ServerRunning = serverRunning ? 1 : 0;
}

FakeRemote::~FakeRemote() {
    // The callback is cleared rather than set back to an earlier client; only the running flag is
    // restored.
    SetRemoteCallbacks(nullptr);
    ServerRunning = m_oldRunning;
}

void FakeRemote::SetProgress(const char* target, uint32_t done, uint32_t total) {
    std::lock_guard<std::mutex> lk(Lock);
    Progress.emplace_back(done, total);
}

void FakeRemote::SetStatus(const char* siteSN, uint32_t socketCount, uint32_t codes) {
    std::lock_guard<std::mutex> lk(Lock);
    Status.emplace_back(socketCount, codes);
}

void FakeRemote::StatusChange(const char* siteSN, uint32_t length, const uint8_t* data) {
    std::lock_guard<std::mutex> lk(Lock);
    StatusTexts.emplace_back(reinterpret_cast<const char*>(data), length);
}

int FakeRemote::DoCustom(const char* siteSN, uint32_t tag, const uint8_t* data, uint32_t length, uint8_t** answer,
                         uint32_t* answerLength) {
    std::lock_guard<std::mutex> lk(Lock);
    // A null payload is recorded as an empty string, even when length is not 0.
    Custom.emplace_back(tag, std::string(reinterpret_cast<const char*>(data), data ? length : 0));
    return DoCustomAnswer;
}

int64_t MemDataBuffer::Read(uint64_t address, uint8_t* dest, uint64_t length) {
    std::lock_guard<std::mutex> lk(Lock);
    if (address >= Bytes.size()) return 0;
    // Shortens a read that runs past the end: with 16 bytes, address 12 and length 8 give 4. The
    // check above keeps the subtraction from wrapping. Write uses the same rule, so the buffer
    // never grows.
    uint64_t n = std::min<uint64_t>(length, Bytes.size() - address);
    std::memcpy(dest, Bytes.data() + address, size_t(n));
    return int64_t(n);
}

int64_t MemDataBuffer::Write(uint64_t address, const uint8_t* src, uint64_t length) {
    std::lock_guard<std::mutex> lk(Lock);
    if (address >= Bytes.size()) return 0;
    uint64_t n = std::min<uint64_t>(length, Bytes.size() - address);
    std::memcpy(Bytes.data() + address, src, size_t(n));
    return int64_t(n);
}

int FakeSecurity::Handle(uint32_t subCommand, const uint8_t* input, uint32_t n, uint32_t m, const char* siteSN,
                         uint8_t** answer, uint32_t* answerLength) {
    Calls.push_back(subCommand);
    LastInput.assign(reinterpret_cast<const char*>(input), input ? n : 0);
    // The call and its input are already recorded here, so tests can check failed requests too. On
    // failure the output parameters stay untouched.
    if (Result != 0) return Result;
    *answer = new uint8_t[Answer.size()];
    std::memcpy(*answer, Answer.data(), Answer.size());
    *answerLength = uint32_t(Answer.size());
    return 0;
}

void FakeDeviceProject::ExpandVariables(CString& text) {
    // Replacements run in list order, so a value inserted by one entry can itself be changed by a
    // later one.
    for (auto& [name, value] : Variables) text.Replace(name.c_str(), value.c_str());
}

void FakeDeviceProject::SetDriverConfig(const uint8_t* block) {
    DriverConfigPresent = true;
    // A block must hold 1024 bytes. Null still sets the present flag but leaves the bytes stored
    // earlier as they were.
    if (block) DriverConfig.assign(block, block + 1024);
}

}  // namespace fakes
