#include "tests/support/devices/DeviceFakes.h"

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
    Calls.push_back(Call{siteSN, std::vector<uint32_t>(codes, codes + kMaxSockets), count});
    return 0;
}

FakeRemote::FakeRemote(bool serverRunning) : m_oldRunning(ServerRunning) {
    SetRemoteCallbacks(this);
    ServerRunning = serverRunning ? 1 : 0;
}

FakeRemote::~FakeRemote() {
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
    Custom.emplace_back(tag, std::string(reinterpret_cast<const char*>(data), data ? length : 0));
    return DoCustomAnswer;
}

}  // namespace fakes
