// Device requests: what the programmer asks of the PC while one of its commands runs.
// Every length that comes from the programmer is checked before it is used; a malformed
// request gets a non-zero status.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "devices/DeviceProject.h"
#include "devices/DlgSiteBase.h"
#include "devices/SecurityCommands.h"
#include "devices/IDataBuffer.h"
#include "devices/link/KestroDev.h"
#include "devices/SiteInfo.h"
#include "devices/link/SiteStatus.h"
#include "devices/link/WireBytes.h"
#include "foundation/Plugin.h"
#include "foundation/RemoteSink.h"
#include "foundation/Serial.h"
#include "platform/Files.h"

namespace {

// Longest log line, in bytes, that is passed on.
constexpr size_t kMaxLogLine = 2048;
constexpr uint32_t kNandPage = 2048;
constexpr uint32_t kNandCodedPage = 2112;

// Logs one line of programmer log text to the device log and the site log; false when the
// line is too long (the rest of the request is then dropped).
bool LogSiteLine(CKestroDev& dev, SiteInfo* site, int level, const std::string& line) {
    const char* alias = site ? site->Alias.GetString() : "";
    const char* sn = site ? site->SN.GetString() : "";
    // A line that is too long is replaced by a short note, so the logs show that something was
    // dropped.
    const char* text = line.size() > kMaxLogLine ? "LogMsg Is Too Long" : line.c_str();
    dev.Log(level, "[Site:%s]%s", alias, text);
    SiteLog(LOG_WARNING, sn, "[Site:%s]%s", alias, text);
    return line.size() <= kMaxLogLine;
}

// Hands a new[] block to the answer.
void SetAnswerData(CMDMSG* answer, uint8_t* data, uint32_t length) {
    // Takes ownership of data. An earlier owned block is freed, a lent one is just let go, and a
    // null pointer makes the length 0 whatever was passed.
    if (!answer->DataLent) delete[] answer->pData;
    answer->DataLent = false;
    answer->DataHold.reset();
    answer->pData = data;
    answer->DataLen = data ? length : 0;
}

// Answers with bytes the caller keeps (sent as they are, never freed with the answer).
// `hold` keeps them in place until the answer is freed.
void LendAnswerData(CMDMSG* answer, const uint8_t* data, uint32_t length, std::shared_ptr<void> hold) {
    // Clear the old answer first: once DataLent is set, a block owned until then would no longer
    // be freed.
    SetAnswerData(answer, nullptr, 0);
    answer->pData = const_cast<uint8_t*>(data);
    answer->DataLen = length;
    answer->DataLent = true;
    answer->DataHold = std::move(hold);
}

// Counts of buffer reads and of those served without a copy. Relaxed order is enough, as no other
// data depends on them.
std::atomic<uint64_t> g_bufferReads{0};
std::atomic<uint64_t> g_bufferLent{0};

// A file name from the programmer may reach a path only as variables and plain names:
// every component is a "$..." variable or a plain base name; no absolute path, no "..".
bool IsAcceptableFileName(const std::string& name) {
    // Checks the name component by component: "$DIR/a.bin" passes, "a/../b" fails at its second
    // part and "a//b" at the empty one.
    if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
    size_t start = 0;
    // The <= matters: after a trailing slash one more round sees an empty part and refuses the
    // name.
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (part[0] != '$' && !fsx::IsPlainBaseName(part)) return false;
        if (part.find(':') != std::string::npos && part[0] != '$') return false;
        start = end + 1;
    }
    return true;
}

// These two subcommands get their own treatment in OnSecurity; the others must be found in the
// subcommand table.
constexpr uint32_t kSubNandEncode = seccmd::NandEncode;
constexpr uint32_t kSubRsa = seccmd::GetRSAData;

// Status of a failed security handler.
uint8_t SecurityStatus(int r) { return r == -21 ? 12 : r == -27 ? 13 : 1; }

}  // namespace

// The counters are loaded one after the other, so a read in progress may show in one and not yet
// in the other.
BufferReadCounts BufferReads() {
    return {g_bufferReads.load(std::memory_order_relaxed), g_bufferLent.load(std::memory_order_relaxed)};
}

// Keeps exceptions out of the command loop, so that DoCmd still has an answer to send. The return
// value is for the PC's log; the programmer sees answer->Status.
int CKestroDev::DispatchCmdMsg(CMDMSG* answer, const CMDMSG* request) {
    try {
        return ServeRequest(answer, request);
    } catch (CNVException&) {
        Log(LOG_ERROR, "DispatchCmdMsg Error: Catch An Exception");
    } catch (...) {
        Log(LOG_ERROR, "DispatchCmdMsg Error: Undefined Exception Happened");
    }
    // The request's fields ran past its parameter: a refusal, never a success.
    SetAnswerData(answer, nullptr, 0);
    // A status already set by the handler is kept; 0 becomes 1.
    if (answer->Status == 0) answer->Status = 1;
    return -15;
}

int CKestroDev::ServeRequest(CMDMSG* answer, const CMDMSG* request) {
    // Cmd 0 marks the message as a reply; handlers change Status when they refuse.
    answer->Cmd = 0;
    answer->Status = 0;
    switch (request->Cmd) {
    case 151: return OnReadBuffer(request, answer);
    case 152: return OnWriteBuffer(request, answer);
    case 153: return OnProgress(request, answer);
    case 154: return OnLogText(request, answer);
    case 156: return OnDriverConfig(request, answer);
    case 157: return OnSocketStatus(request, answer);
    // Accepted without any action: the programmer gets status 0.
    case 158:
    case 160: return 0;
    case 159: return OnFileRead(request, answer);
    case 163: return OnCustomDoCmd(request, answer);
    case 164: return OnSecurity(request, answer);
    default:
        answer->Status = 2;
        return -26;
    }
}

// The parameter holds address and size, four bytes each. The whole slice is answered or none of
// it; a partial read is never passed on as a success.
int CKestroDev::OnReadBuffer(const CMDMSG* request, CMDMSG* answer) {
    if (request->ParaLen < 8) {
        Log(LOG_ERROR, "ReadBuffer Error: Parameter Length=%u", request->ParaLen);
        answer->Status = 1;
        return -3;
    }
    uint32_t address = GetLE32(request->pPara);
    uint32_t size = GetLE32(request->pPara + 4);
    if (size == 0) {
        Log(LOG_ERROR, "ReadBuffer Can't Be Zero Byte");
        answer->Status = 12;
        return -21;
    }
    // Checked before allocating, because the size comes straight from the request.
    if (size > kMaxRequestBytes) {
        Log(LOG_ERROR, "ReadBuffer Error: Size=0x%X is over the limit 0x%X", size, kMaxRequestBytes);
        answer->Status = 12;
        return -21;
    }
    IDeviceProject* project = DeviceProject();
    IDataBuffer* buffer = project ? project->DataBuffer() : nullptr;
    // Requests refused by the checks above are not counted.
    g_bufferReads.fetch_add(1, std::memory_order_relaxed);
    // Sent straight from the storage when it holds the slice in one piece: no copy.
    std::shared_ptr<void> hold;
    // hold goes into the answer and is released when DoCmd frees that answer after sending, so the
    // lent bytes stay in place during the send.
    if (const uint8_t* lent = buffer ? buffer->LendHeld(address, size, hold) : nullptr) {
        LendAnswerData(answer, lent, size, std::move(hold));
        g_bufferLent.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    auto* data = new (std::nothrow) uint8_t[size];
    if (!data) {
        answer->Status = 12;
        return -21;
    }
    // Without a project or buffer this counts as 0 bytes read and ends in status 13. DoCmd does
    // not log the -27, unlike other failures.
    int64_t got = buffer ? buffer->Read(address, data, size) : 0;
    if (got < int64_t(size)) {
        delete[] data;
        answer->Status = 13;
        return -27;
    }
    SetAnswerData(answer, data, size);
    return 0;
}

int CKestroDev::OnWriteBuffer(const CMDMSG* request, CMDMSG* answer) {
    // The size field is read only when all eight header bytes are present.
    uint32_t size = request->ParaLen >= 8 ? GetLE32(request->pPara + 4) : 0;
    // The order matters: with the short parameter ruled out first, ParaLen - 8 cannot wrap below
    // zero. A parameter of 20 bytes allows a size of up to 12.
    if (request->ParaLen < 8 || size > request->ParaLen - 8) {
        Log(LOG_ERROR, "WriteBuffer Error: Size=0x%X, Parameter Length=0x%X", size, request->ParaLen);
        answer->Status = 1;
        return -3;
    }
    uint32_t address = GetLE32(request->pPara);
    IDeviceProject* project = DeviceProject();
    IDataBuffer* buffer = project ? project->DataBuffer() : nullptr;
    // A size of 0 writes nothing and succeeds, even with no buffer loaded.
    int64_t done = buffer && size ? buffer->Write(address, request->pPara + 8, size) : 0;
    if (done < int64_t(size)) {
        answer->Status = 1;
        return -28;
    }
    return 0;
}

int CKestroDev::OnProgress(const CMDMSG* request, CMDMSG* answer) {
    if (request->ParaLen < 8) {
        answer->Status = 1;
        return -3;
    }
    uint32_t total = GetLE32(request->pPara);
    uint32_t done = GetLE32(request->pPara + 4);
    // A pair such as 5 of 0 or 11 of 10 is invalid; it does not reach the dialog, yet the
    // programmer gets status 0.
    bool valid = done <= total && total != 0;
    if (m_pSite && m_pSite->pDlg) {
        if (!valid) return 0;
        m_pSite->pDlg->SetProgress(done, total);
    }
    if (ServerRunning && m_pSite) {
        if (IRemoteCallbacks* rc = GetRemoteCallbacks()) rc->SetProgress(m_pSite->SN, done, total);
    }
    return 0;
}

// The parameter is a four-byte level followed by NUL-separated texts, each split into lines. The
// level applies to the device log, while LogSiteLine writes the site log as a warning.
int CKestroDev::OnLogText(const CMDMSG* request, CMDMSG* answer) {
    CSerial s;
    if (request->ParaLen) s.SerialInBuff(request->ParaLen, request->pPara);
    uint32_t level = 0;
    // A parameter too short for the level throws, and DispatchCmdMsg turns that into status 1.
    s >> level;
    while (s.GetLength() > 0) {
        // One NUL-terminated text (the last one may end with the parameter).
        const char* p = reinterpret_cast<const char*>(s.GetBuffer());
        uint32_t left = s.GetLength();
        const void* nul = std::memchr(p, 0, left);
        uint32_t len = nul ? uint32_t(static_cast<const char*>(nul) - p) : left;
        std::string text(p, len);
        // text is already a copy, so the bytes behind p may go. From "ab", NUL, "cd" the first
        // round removes three bytes and the second the last two.
        s.DeleteBuffer(nul ? len + 1 : len);
        size_t pos = 0;
        while (pos < text.size()) {
            size_t nl = text.find('\n', pos);
            // The newline stays with its line: "one\ntwo" is logged as "one\n" and then "two".
            size_t end = nl == std::string::npos ? text.size() : nl + 1;
            if (!LogSiteLine(*this, m_pSite, int(level), text.substr(pos, end - pos))) return 0;
            pos = end;
        }
    }
    return 0;
}

int CKestroDev::OnDriverConfig(const CMDMSG* request, CMDMSG* answer) {
    IDeviceProject* project = DeviceProject();
    // Exactly 1024 bytes are accepted. For any other length the project is still called, with
    // null, and the request is refused.
    bool whole = request->ParaLen == 1024 && request->pPara;
    if (project) project->SetDriverConfig(whole ? request->pPara : nullptr);
    if (!whole || !project) {
        answer->Status = 1;
        return -31;
    }
    return 0;
}

// One 32-bit word per socket. Bytes after the last whole word are ignored, so 10 bytes give two
// words.
int CKestroDev::OnSocketStatus(const CMDMSG* request, CMDMSG* answer) {
    uint32_t n = request->ParaLen / 4;
    std::vector<uint32_t> words(n);
    for (uint32_t i = 0; i < n; i++) words[i] = GetLE32(request->pPara + 4 * i);
    // DoCmd clears m_jobReports when a command starts, so this bit tells whether the running
    // command reported socket states. An empty report does not set it.
    if (n > 0) m_jobReports |= JOB_REPORT_SOCKET_STATES;
    int r = 0;
    if (m_pSite && m_pSite->pDlg) {
        r = m_pSite->pDlg->SetSocketResults(words.data(), n);
        if (r != 0) Log(LOG_WARNING, "[Site:%s]%s>>>>>>Ret=%d", SiteAlias(), "SetSocketResults Refused", r);
    }
    if (ServerRunning && m_pSite) SendRemoteSocketStatus(*m_pSite, words.data(), n);
    // A refusal by the dialog goes to the PC's log through DoCmd; the answer's status stays 0.
    return r;
}

// Answers with up to size bytes from offset of a file on the PC. A refused name and a file that
// cannot be opened both give status 11, so the programmer cannot tell them apart.
int CKestroDev::OnFileRead(const CMDMSG* request, CMDMSG* answer) {
    CSerial s;
    if (request->ParaLen) s.SerialInBuff(request->ParaLen, request->pPara);
    std::string name;
    uint32_t offset = 0, size = 0;
    s >> name >> offset >> size;
    if (!IsAcceptableFileName(name)) {
        Log(LOG_ERROR, "[Site:%s]ReadFile Error: File Name Refused: %s", SiteAlias(), name.c_str());
        answer->Status = 11;
        return 0;
    }
    CString path(name);
    if (IDeviceProject* project = DeviceProject()) project->ExpandVariables(path);
    path.Replace('\\', '/');
    std::string full = path.str();
    // A relative path is taken from the program folder. An absolute one can come from an expanded
    // variable, as the name itself may not start with a slash.
    if (full.empty() || full[0] != '/') full = fsx::Join(fsx::ProgramFolder(), full);
    FILE* f = std::fopen(full.c_str(), "rb");
    if (!f) {
        answer->Status = 11;
        return 0;
    }
    // Closes the file on every return below.
    std::unique_ptr<FILE, int (*)(FILE*)> closer(f, std::fclose);
    std::fseek(f, 0, SEEK_END);
    long length = std::ftell(f);
    // An offset at or past the end is refused, so an empty file gives status 13 for any offset.
    if (length < 0 || uint64_t(offset) >= uint64_t(length)) {
        answer->Status = 13;
        return -29;
    }
    // Cut to what the file has left: 256 bytes wanted at offset 900 of a 1000-byte file become
    // 100.
    uint32_t want = uint32_t(std::min<uint64_t>(size, uint64_t(length) - offset));
    // Tested after the cut, so a large size asked of a small file is still served.
    if (want > kMaxRequestBytes) {
        Log(LOG_ERROR, "ReadFile Error: Size=0x%X is over the limit 0x%X", want, kMaxRequestBytes);
        answer->Status = 12;
        return -21;
    }
    uint8_t* data = want ? new (std::nothrow) uint8_t[want] : nullptr;
    if (want && !data) {
        answer->Status = 12;
        return -21;
    }
    std::fseek(f, long(offset), SEEK_SET);
    size_t got = want ? std::fread(data, 1, want, f) : 0;
    // If fread delivers less than wanted, the answer carries just the bytes that were read.
    SetAnswerData(answer, data, uint32_t(got));
    return 0;
}

// The parameter holds the subcommand, the input length n, n input bytes and then m. Fields that
// run past its end throw, which DispatchCmdMsg answers as a refusal.
int CKestroDev::OnSecurity(const CMDMSG* request, CMDMSG* answer) {
    CSerial s;
    if (request->ParaLen) s.SerialInBuff(request->ParaLen, request->pPara);
    uint32_t sub = 0, n = 0, m = 0;
    s >> sub >> n;
    if (n > s.GetLength()) s.SerialOutBuff(n, nullptr);   // throws: the input runs past the parameter
    std::unique_ptr<uint8_t[]> input(n ? new (std::nothrow) uint8_t[n] : nullptr);
    if (n && !input) {
        answer->Status = 1;
        return -3;
    }
    if (n) s.SerialOutBuff(n, input.get());
    s >> m;

    // Branches off before the checks below, because page encoding needs neither a project nor a
    // security solution.
    if (sub == kSubNandEncode) return OnNandEncode(input.get(), n, m, answer);

    const SecuritySubCommand* known = FindSecuritySubCommand(sub);
    if (!known && sub != kSubRsa) {
        Log(LOG_ERROR, "[Site:%s]Security SubCmd=0x%08X is not support", SiteAlias(), sub);
        answer->Status = 1;
        return -26;
    }
    if (known) GlobalLog().Log(LOG_NORMAL, "%s", known->LogLine);
    IDeviceProject* project = DeviceProject();
    // Table subcommands also need a loaded solution with their flow ready; kSubRsa, when it has no
    // table entry, needs just the solution object.
    ISecuritySolution* security = project ? project->Security() : nullptr;
    // A chip must never pass without the security material it asked for: a request that
    // no loaded flow can serve is refused.
    if (!security || (known && (!security->IsLoaded() || !security->IsFlowReady(known->Flow)))) {
        Log(LOG_ERROR, "[Site:%s]Security SubCmd=0x%08X Refused: %s", SiteAlias(), sub,
            !security ? "No Security Solution" : "Security Flow Not Initialized");
        answer->Status = 1;
        return -38;
    }
    uint8_t* data = nullptr;
    uint32_t length = 0;
    // The block returned in data belongs to this method, which frees it on failure or hands it to
    // the answer.
    int r = security->Handle(sub, input.get(), n, m, SiteSN(), &data, &length);
    if (r != 0) {
        delete[] data;
        SetAnswerData(answer, nullptr, 0);
        // -21 becomes status 12 and -27 becomes 13, the same pairs OnReadBuffer uses; other
        // failures become 1.
        answer->Status = SecurityStatus(r);
        return r;
    }
    SetAnswerData(answer, data, length);
    return 0;
}

// Encodes one input through a plugin library that is loaded for this request and released
// afterwards.
int CKestroDev::OnNandEncode(const uint8_t* input, uint32_t n, uint32_t m, CMDMSG* answer) {
    // Refused when both sizes are wrong: an input of 2048 passes with another output length, and
    // an output of 2112 passes with a shorter input.
    if (m != kNandCodedPage && n != kNandPage) {
        Log(LOG_ERROR, "NAND Encode Error: InLen=%u, OutLen=%u", n, m);
        answer->Status = 1;
        return -3;
    }
    // Needed after the test above, which lets any m through when n is 2048.
    if (m == 0 || m > kMaxRequestBytes) {
        Log(LOG_ERROR, "NAND Encode Error: OutLen=%u", m);
        answer->Status = 1;
        return -3;
    }
    // The encoder reads a whole page: a shorter input goes in as a zero-filled copy.
    std::vector<uint8_t> page(std::max(n, kNandPage), 0);
    if (n) std::memcpy(page.data(), input, n);
    std::string path = fsx::Join(fsx::Join(fsx::ProgramFolder(), "thirdparty"), "libnand_encode.so");
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    using EncodeFn = int (*)(int, int, unsigned char*, unsigned char*, int, int);
    auto encode = module ? reinterpret_cast<EncodeFn>(PluginSymbol(module, "aml_page_bch_encode")) : nullptr;
    if (!encode) {
        Log(LOG_ERROR, "NAND Encode Error: %s Not Found", module ? "aml_page_bch_encode" : path.c_str());
        if (module) FreeModuleHandle(module);
        answer->Status = 1;
        return -38;
    }
    auto* out = new (std::nothrow) uint8_t[m];
    // Stays -13 when the output block cannot be allocated; otherwise the encoder's result replaces
    // it.
    int r = -13;
    if (out) {
        // Bytes the encoder does not write go out as zeros, not as old memory contents.
        std::memset(out, 0, m);
        r = encode(2, int(m), out, page.data(), 0, 0);
        if (r == 0) SetAnswerData(answer, out, m);
        else delete[] out;
    }
    // The library may go once encode has returned, as the output lies in a block allocated here.
    FreeModuleHandle(module);
    if (r != 0) answer->Status = 1;
    return r;
}
