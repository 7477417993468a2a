// Job commands: the programmer runs a job on its sockets. Program and Verify read the chip
// buffer from the PC, Read writes it to the PC, the others only work. Every job reports
// progress and log text, the socket states and the job-result tag with each socket's
// error code, then ends with the job's status. The site's config scripts the outcome:
// SocketCodes (0 passes; SimSite::QueueJobCodes scripts job by job), FailStatusOnSocketFail
// (status 1 when a socket failed), ChipSize, SliceSize, Extra "jobstatus" (final status
// byte), "jobms" (extra work time) and "jobabort" (the job ends with status 0x31 before
// any socket state), "sec164" (security requests sent after the buffer is read:
// comma-separated hex texts, each the whole parameter of one request 164; a refused request
// fails the job with the PC's status and every socket with code 0x2164). A Program job uses
// up the serial numbers of the last command 35.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/progsim/Download.h"
#include "tools/progsim/Production.h"
#include "tools/progsim/SimSite.h"

namespace progsim {
namespace {

constexpr uint32_t kTagJobResult = 0x20000402;

enum class JobData { ReadsBuffer, WritesBuffer, None };

uint32_t ExtraNumber(const SiteConfig& cfg, const char* key, uint32_t fallback) {
    auto it = cfg.Extra.find(key);
    return it == cfg.Extra.end() ? fallback : uint32_t(std::strtoul(it->second.c_str(), nullptr, 0));
}

// The scripted security requests; false when the link broke. A non-zero status of the
// PC's answer becomes the job's status.
bool SecurityRequests(Session& s, const char* name, Reply& reply, bool* refused) {
    auto it = s.Config().Extra.find("sec164");
    if (it == s.Config().Extra.end()) return true;
    std::string texts = it->second;
    size_t start = 0;
    while (start < texts.size()) {
        size_t end = texts.find(',', start);
        if (end == std::string::npos) end = texts.size();
        std::string param;
        for (size_t i = start; i + 1 < end; i += 2)
            param += char(std::strtoul(texts.substr(i, 2).c_str(), nullptr, 16));
        start = end + 1;
        Answer a;
        if (!s.Request(164, param, &a)) return false;
        s.Site().AddSecurityAnswer({a.Status, std::string(a.Data)});
        if (a.Status != 0) {
            s.LogText(2, std::string(name) + " Security Request Failed\n");
            if (reply.Status == 0) reply.Status = a.Status;
            *refused = true;
        }
    }
    return true;
}

Reply RunJob(Session& s, const char* name, JobData kind) {
    const SiteConfig& cfg = s.Config();
    Reply reply;
    reply.Status = uint8_t(ExtraNumber(cfg, "jobstatus", 0));
    if (!s.LogText(0, std::string(name) + " Start\n")) return reply;
    // A programmer in multi-direct serial-number mode writes each chip's number from the
    // PC's download: without one it refuses the job rather than program chips unnumbered.
    if (std::string(name) == "Program" && !ProgramHasItsSN(s.Site())) {
        s.LogText(2, "Program refused: the serial numbers of this job were not downloaded\n");
        reply.Status = kStatusNoSN;
        return reply;
    }

    uint64_t size = cfg.ChipSize;
    uint32_t slice = std::max<uint32_t>(cfg.SliceSize, 1);
    uint64_t slices = (size + slice - 1) / slice;
    uint32_t total = uint32_t(std::min<uint64_t>(slices, 0xFFFFFFFFu));
    if (kind == JobData::ReadsBuffer) {
        // What the PC serves is kept for checks when it is small enough.
        bool keep = size <= (16u << 20);
        std::string kept;
        uint64_t index = 0;
        for (uint64_t address = 0; address < size; address += slice, index++) {
            uint32_t n = uint32_t(std::min<uint64_t>(slice, size - address));
            Answer a;
            if (!s.ReadBuffer(uint32_t(address), n, &a)) return reply;
            if (a.Status != 0) {
                s.LogText(2, std::string(name) + " Read Buffer Failed\n");
                reply.Status = a.Status;
                return reply;
            }
            if (keep) kept += a.Data;
            if ((index + 1) % 16 == 0 || index + 1 == slices) s.Progress(uint32_t(index + 1), total);
        }
        if (keep) s.Site().SetProgrammedData(std::move(kept));
    } else if (kind == JobData::WritesBuffer) {
        std::string chip = s.Site().ReadJobData;
        if (chip.size() < size) {
            size_t have = chip.size();
            chip.resize(size_t(size));
            for (size_t i = have; i < chip.size(); i++) chip[i] = char(i * 13 + 7);
        }
        uint64_t index = 0;
        for (uint64_t address = 0; address < size; address += slice, index++) {
            uint32_t n = uint32_t(std::min<uint64_t>(slice, size - address));
            Answer a;
            if (!s.WriteBuffer(uint32_t(address), std::string_view(chip).substr(size_t(address), n), &a))
                return reply;
            if ((index + 1) % 16 == 0 || index + 1 == slices) s.Progress(uint32_t(index + 1), total);
        }
    }
    if (ExtraNumber(cfg, "jobabort", 0)) {   // the job ends before any socket reports
        s.LogText(2, std::string(name) + " Aborted\n");
        reply.Status = 0x31;
        return reply;
    }
    bool refused = false;
    if (!SecurityRequests(s, name, reply, &refused)) return reply;
    if (uint32_t ms = ExtraNumber(cfg, "jobms", 0)) {
        if (!s.Work(ms)) return reply;
    }

    const std::vector<uint32_t> script = s.Site().TakeJobCodes();
    std::vector<uint32_t> codes(cfg.Sockets, 0);
    for (size_t i = 0; i < codes.size() && i < script.size(); i++) codes[i] = script[i];
    constexpr uint32_t kSecurityRefused = 0x2164;   // a chip without its security material
    if (refused)
        for (uint32_t& code : codes)
            if (code == 0) code = kSecurityRefused;
    std::vector<uint32_t> words;
    ByteWriter result;
    bool anyFailed = false;
    for (uint32_t code : codes) {
        words.push_back(code == 0 ? 2u : 4u);
        result.U32(code);
        anyFailed = anyFailed || code != 0;
    }
    if (anyFailed && cfg.FailStatusOnSocketFail && reply.Status == 0) reply.Status = 1;
    if (kind == JobData::ReadsBuffer && std::string(name) == "Program") SendEMMCJobRecords(s);
    SendJobProductionTags(s);
    s.SocketStatus(words);
    s.SendTag(kTagJobResult, result.Str());
    if (std::string(name) == "Program") {
        const uint32_t job = EndProgramJob(s.Site(), words);
        // dropafterreport=N: the Nth Program job breaks the link after its sockets were
        // reported (the chips are programmed; the PC never hears the job end).
        if (job == ExtraNumber(cfg, "dropafterreport", 0)) {
            s.Drop();
            return reply;
        }
    }
    s.LogText(0, std::string(name) + " Done\n");
    return reply;
}

CommandRegistrar program(66, [](Session& s, const Command&) { return RunJob(s, "Program", JobData::ReadsBuffer); });
CommandRegistrar verify(67, [](Session& s, const Command&) { return RunJob(s, "Verify", JobData::ReadsBuffer); });
CommandRegistrar read(61, [](Session& s, const Command&) { return RunJob(s, "Read", JobData::WritesBuffer); });
CommandRegistrar secure(63, [](Session& s, const Command&) { return RunJob(s, "Secure", JobData::None); });
CommandRegistrar erase(65, [](Session& s, const Command&) { return RunJob(s, "Erase", JobData::None); });
CommandRegistrar blank(53, [](Session& s, const Command&) { return RunJob(s, "Blank Check", JobData::None); });
CommandRegistrar illegal(68, [](Session& s, const Command&) { return RunJob(s, "Illegal Check", JobData::None); });
CommandRegistrar insertion(57, [](Session& s, const Command&) { return RunJob(s, "Insertion Check", JobData::None); });

}  // namespace
}  // namespace progsim
