// The TPM certificate flow.
#include <dlfcn.h>
#include <json/json.h>

#include <cstring>
#include <memory>
#include <thread>

#include "foundation/JsonText.h"
#include "foundation/LogMsg.h"
#include "perchip/security/SecurityCodec.h"
#include "perchip/security/SecurityFlows.h"
#include "platform/Files.h"
#include "platform/Prompt.h"

namespace security {

// Frees a library loaded earlier, so one object holds at most one handle. RTLD_NOW makes
// unresolved functions fail here instead of at their first call, and RTLD_LOCAL keeps the exports
// out of symbol lookup for other libraries.
bool Library::Load(const std::string& path, std::string* error) {
    Free();
    m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle && error) {
        // dlerror clears its state when read and its text may be overwritten by later calls, so it
        // is read once and copied.
        const char* e = ::dlerror();
        *error = e ? e : "unknown error";
    }
    return m_handle != nullptr;
}

// Clearing the handle makes a second Free harmless, which Load and the destructor rely on.
void Library::Free() {
    if (m_handle) ::dlclose(m_handle);
    m_handle = nullptr;
}

// With no library loaded this gives null, so Bind returns false.
void* Library::Symbol(const char* name) { return m_handle ? ::dlsym(m_handle, name) : nullptr; }

// A null or empty folder means the file sits directly in the solution folder, as the TPM library
// does.
std::string SolutionPath(const char* folder, const char* file) {
    std::string dir = fsx::Join(fsx::ProgramFolder(), kSolutionFolder);
    if (folder && *folder) dir = fsx::Join(dir, folder);
    return fsx::Join(dir, file);
}

// m_ready drops first so that handlers refuse from then on. The function pointers point into the
// library and must not be used once it is unloaded. The site records are kept, so serials not yet
// read survive a new attach.
void TpmCertClient::Release() {
    m_ready = false;
    for (std::string& s : m_caChain) s.clear();
    m_getSDKVersion = nullptr;
    m_setHandlerInfo = nullptr;
    m_secureConnectInit = nullptr;
    m_getCACertChain = nullptr;
    m_verifySHA256 = nullptr;
    m_writeProgrammingRecord = nullptr;
    m_getTBSData = nullptr;
    m_getDeviceCertViaCSR = nullptr;
    m_lib.Free();
}

// Starts from a released state, so attaching again is allowed. It succeeds only if the library
// loads and all eight exports are found; && stops at the first one missing.
int TpmCertClient::AttachDll() {
    Release();
    const std::string path = SolutionPath(nullptr, kTpmLibrary);
    std::string error;
    int ok = 0;
    if (!m_lib.Load(path, &error)) {
        GlobalLog().MessageBox(MB_OK | MB_ICONERROR, "load dll failed, the path of  dll is  %s , error: %s, please check",
                               path.c_str(), error.c_str());
    } else {
        ok = m_lib.Bind("getSDKVersion", m_getSDKVersion) && m_lib.Bind("setHandlerInfo", m_setHandlerInfo) &&
             m_lib.Bind("secureConnectInit", m_secureConnectInit) && m_lib.Bind("getCACertChain", m_getCACertChain) &&
             m_lib.Bind("verifySHA256", m_verifySHA256) &&
             m_lib.Bind("writeProgrammingRecord", m_writeProgrammingRecord) &&
             m_lib.Bind("getTBSData", m_getTBSData) && m_lib.Bind("getDeviceCertViaCSR", m_getDeviceCertViaCSR);
        if (!ok) m_lib.Free();
    }
    GlobalLog().Log(LOG_NORMAL, "run AttachDll, Rtn=%d", ok);
    return ok;
}

// Requires a successful AttachDll, since the first two exports are called without a check. Returns
// -1 if the connection fails, -2 if there is no certificate chain, -3 if the hash check fails and
// -4 if the JSON does not parse or is not an array of at least three elements.
int TpmCertClient::DoInitOnce() {
    int result = 0;
    // The steps run in a lambda so that each early return still reaches the log line below. The
    // handlers use the same pattern.
    [&] {
        char version[128] = {};
        m_getSDKVersion(version);
        m_setHandlerInfo("H10038", "TPM SLB9670", "PS_V3.1.1");
        int r = m_secureConnectInit ? m_secureConnectInit(0, 0) : -1;
        GlobalLog().Log(LOG_NORMAL, "run secureConnectInit, Ret =%d", r);
        if (r != 0) {
            result = -1;
            return;
        }
        char* text = nullptr;
        int length = 0;
        r = m_getCACertChain ? m_getCACertChain(1, &text, &length) : -1;
        GlobalLog().Log(LOG_NORMAL, "run getCACertChain, Ret =%d", r);
        if (r != 0 || !text) {
            result = -2;
            return;
        }
        // The text is measured up to its NUL; the length reported by the library is not used for
        // parsing.
        const int textLength = int(std::strlen(text));
        if (!m_verifySHA256 || m_verifySHA256(&text, textLength, &length) != 0) {
            GlobalLog().Log(LOG_ERROR, "%s", "run verifySHA256 failed");
            result = -3;
            return;
        }
        Json::Value root;
        if (!jsontext::Parse(std::string(text, size_t(textLength)).c_str(), root)) {
            GlobalLog().Log(LOG_ERROR, "%s", "parse CACertChain failed");
            result = -4;
            return;
        }
        if (!root.isArray() || root.size() < 3) {
            GlobalLog().Log(LOG_ERROR, "%s", "the count of CACertChainJSONArray is not correct");
            result = -4;
            return;
        }
        for (Json::ArrayIndex i = 0; i < 3; ++i) {
            m_caChain[i] = root[i].isString() ? root[i].asString() : std::string();
            // Caps the text at 65534 characters, so that its length plus a terminating NUL fits in
            // 16 bits. An element that is not a string has become an empty text.
            if (m_caChain[i].size() + 1 > 0xFFFF) m_caChain[i].resize(0xFFFE);
        }
        // Set last, so a handler that sees it true finds the chain already filled in.
        m_ready = true;
    }();
    GlobalLog().Log(LOG_NORMAL, "run DoInitOnce, Ret =%d", result);
    return result;
}

// Creates zeroed serial slots for the site ahead of its first request. A site already known keeps
// its serials.
void TpmCertClient::AddSite(const std::string& siteSN) {
    if (siteSN.empty()) return;
    std::lock_guard<std::mutex> lock(m_lock);
    SiteRecords(siteSN);
}

// Finds the site's eight slots or creates them zeroed. The reference stays valid when other sites
// are added, because std::map does not move its elements.
TpmCertClient::SiteSerials& TpmCertClient::SiteRecords(const std::string& siteSN) {
    auto it = m_siteRecords.find(siteSN);
    if (it == m_siteRecords.end()) it = m_siteRecords.emplace(siteSN, SiteSerials{}).first;
    return it->second;
}

namespace {
// The whole block fits the 1024 bytes of a reply block.
int FinishItemList(uint8_t count, const std::vector<uint8_t>& items, std::vector<uint8_t>& block) {
    // The 5 is the four-byte size plus the count byte, so the items may take up to 1019 bytes.
    // With 30 bytes of items the size field says 31 and the block is 35 bytes long.
    if (items.size() + 5 > kMaxReplyBlock) {
        GlobalLog().Log(LOG_ERROR, "%s", "there is more than 1024 byte, please check it out");
        return -1;
    }
    block = ItemListBlock(count, items);
    return 0;
}
}  // namespace

// Each request item is an id, a 32-bit length with its data, and a 16-bit length with extra bytes
// that go to the library as hex. Each reply item is the id, a 16-bit status, a 32-bit length and
// the output. A library failure marks only its own item, while a truncated request fails as a
// whole.
int TpmCertClient::HandleGetTBSData(const uint8_t* in, uint32_t n, std::vector<uint8_t>& block) {
    int result = -1;
    [&] {
        if (!in || !n || !m_ready) return;
        ByteReader r(in, n);
        uint8_t count = 0;
        r.U8(count);
        ByteWriter items;
        for (unsigned i = 0; i < count; ++i) {
            uint8_t id = 0;
            uint32_t l = 0;
            uint16_t m = 0;
            const uint8_t *data = nullptr, *extra = nullptr;
            // The spans point into the request, and a length beyond its end is refused before the
            // library sees it.
            if (!r.U8(id) || !r.U32(l) || !r.Span(l, data) || !r.U16(m) || !r.Span(m, extra)) {
                GlobalLog().Log(LOG_ERROR, "SUBCMD_getTBSData: item %u runs past the request", i);
                return;
            }
            const std::string hex = HexText(extra, m);
            uint8_t* out = nullptr;
            int outLength = 0;
            const int rc = m_getTBSData ? m_getTBSData(data, int(l), hex.c_str(), &out, &outLength) : -1;
            items.U8(id);
            // An empty result may come with a null pointer. Output that is negative in length,
            // missing or larger than a whole block is reported as a failed item.
            if (rc == 0 && outLength >= 0 && (out || outLength == 0) && size_t(outLength) <= kMaxReplyBlock) {
                items.U16(0);
                items.U32(uint32_t(outLength));
                items.Bytes(out, size_t(outLength));
            } else {
                items.U16(0xFFFF);
                items.U32(0);
            }
            // Leaving early never sends a wrong count, because FinishItemList rejects this size.
            if (items.Size() > kMaxReplyBlock) break;  // fails below without growing further
        }
        result = FinishItemList(count, items.Data(), block);
    }();
    GlobalLog().Log(LOG_NORMAL, "Run HandleGetTBSData, Rtn = %d", result);
    return result;
}

// Gets a certificate for each request and remembers its serial for HandleGetDeviceCertSN. Unlike
// HandleGetTBSData, one failing item fails the whole request, yet serials stored for earlier items
// stay in the site's slots.
int TpmCertClient::HandleGetDeviceCertViaCSR(const uint8_t* in, uint32_t n, const std::string& siteSN,
                                             std::vector<uint8_t>& block) {
    int result = -1;
    {
        // Held across the library calls too, so certificate requests from different sites run one
        // after another.
        std::lock_guard<std::mutex> lock(m_lock);
        [&] {
            if (!in || !n || !m_ready) return;
            ByteReader r(in, n);
            uint8_t count = 0;
            r.U8(count);
            // The item's position indexes the site's eight slots, so the count has to be bounded
            // before the loop.
            if (count > 8) {
                GlobalLog().Log(LOG_ERROR, "SUBCMD_getDeviceCertViaCSR: %u items, at most 8", unsigned(count));
                return;
            }
            ByteWriter items;
            SiteSerials& records = SiteRecords(siteSN);
            for (unsigned i = 0; i < count; ++i) {
                uint8_t id = 0;
                uint32_t value = 0, l = 0;
                uint16_t m = 0;
                const uint8_t *csr = nullptr, *extra = nullptr;
                if (!r.U8(id) || !r.U32(value) || !r.U32(l) || !r.Span(l, csr) || !r.U16(m) || !r.Span(m, extra)) {
                    GlobalLog().Log(LOG_ERROR, "SUBCMD_getDeviceCertViaCSR: item %u runs past the request", i);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (m == 0) {
                    GlobalLog().Log(LOG_ERROR, "SUBCMD_getDeviceCertViaCSR: item %u has no unique id", i);
                    return;
                }
                const std::string hex = HexText(extra, m);
                uint8_t* cert = nullptr;
                int certLength = 0;
                char* serial = nullptr;
                const int rc = m_getDeviceCertViaCSR(value, csr, int(l), hex.c_str(), &cert, &certLength, &serial);
                if (rc != 0) {
                    GlobalLog().Log(LOG_ERROR, "run getDeviceCertViaCSR failed, Ret =%d", rc);
                    return;
                }
                // Ensures that bytes 72 to 81 exist before they are copied, and that the length is
                // sane before it is used as a size.
                if (!cert || certLength < int(kCertMin) || size_t(certLength) > kMaxReplyBlock) {
                    GlobalLog().Log(LOG_ERROR, "the certificate of item %u is %d bytes, at least %zu are needed", i,
                                    certLength, kCertMin);
                    return;
                }
                if (m_verifySHA256) m_verifySHA256(&cert, certLength, &serial);
                // Stored by position in the request, not by id, so the later serial request must
                // list its items in the same order.
                std::memcpy(records[i].data(), cert + 72, 10);
                // The length goes out as a single byte, hence the limit of 255. A missing serial
                // is sent with length 0.
                const size_t s = serial ? ::strnlen(serial, 255) : 0;
                items.U8(id);
                items.U16(0);
                items.U8(1);
                items.U8(uint8_t(s));
                items.Bytes(serial, s);
                items.U32(uint32_t(certLength));
                items.Bytes(cert, size_t(certLength));
                // An item takes 9 bytes plus serial and certificate. With a serial of 20 and a
                // certificate of 500 that is 529, so two such items make 1058 and the request
                // fails below.
                if (items.Size() > kMaxReplyBlock) break;
            }
            result = FinishItemList(count, items.Data(), block);
        }();
    }
    GlobalLog().Log(LOG_NORMAL, "Run HandleGetDeviceCertViaCSR, Rtn = %d", result);
    return result;
}

// Answers from the serials saved by HandleGetDeviceCertViaCSR without calling the library. Slots
// with nothing saved return ten zero bytes. Eight items of 17 bytes plus the 5 in front make 141,
// well within a block.
int TpmCertClient::HandleGetDeviceCertSN(const uint8_t* in, uint32_t n, const std::string& siteSN,
                                         std::vector<uint8_t>& block) {
    int result = -1;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        [&] {
            if (!in || !n || !m_ready) return;
            ByteReader r(in, n);
            uint8_t count = 0;
            r.U8(count);
            if (count > 8) {
                GlobalLog().Log(LOG_ERROR, "SUBCMD_getDeviceCertSN: %u items, at most 8", unsigned(count));
                return;
            }
            SiteSerials& records = SiteRecords(siteSN);
            ByteWriter items;
            for (unsigned i = 0; i < count; ++i) {
                uint8_t id = 0;
                uint16_t m = 0;
                const uint8_t* unused = nullptr;
                // The extra bytes are not used, but they must be stepped over to reach the next
                // item.
                if (!r.U8(id) || !r.U16(m) || !r.Span(m, unused)) {
                    GlobalLog().Log(LOG_ERROR, "SUBCMD_getDeviceCertSN: item %u runs past the request", i);
                    return;
                }
                items.U8(id);
                items.U16(0);
                items.U32(10);
                items.Bytes(records[i].data(), 10);
            }
            result = FinishItemList(count, items.Data(), block);
            // Read and clear: a repeated request returns zeros.
            if (result == 0)
                for (unsigned i = 0; i < count; ++i) records[i].fill(0);
        }();
    }
    GlobalLog().Log(LOG_NORMAL, "Run HandlegetDeviceCertSN, Rtn = %d", result);
    return result;
}

// Converts the chain saved by DoInitOnce from hex text to bytes, so the library is not called
// again. Each certificate is preceded by a 16-bit length, and the block by a 32-bit size that does
// not count itself. Three certificates of 300 bytes give a size of 906 and a block of 910.
int TpmCertClient::HandleGetCACertChain(std::vector<uint8_t>& block) {
    int result = -1;
    [&] {
        if (!m_ready) return;
        ByteWriter parts;
        auto buffer = std::make_unique<uint8_t[]>(kHexStrBuffer);
        // The reply carries no index, so this order is the only thing that tells the certificates
        // apart. The buffer can be reused because HexStrToBytes zeroes it on every call.
        for (int index : {1, 0, 2}) {
            const int count = HexStrToBytes(FilterHexChars(m_caChain[index]), buffer.get());
            if (count < 0) {
                GlobalLog().Log(LOG_ERROR, "CA certificate %d is not hexadecimal text", index);
                return;
            }
            parts.U16(uint16_t(count));
            parts.Bytes(buffer.get(), size_t(count));
        }
        if (parts.Size() + 4 > kMaxReplyBlock) {
            GlobalLog().Log(LOG_ERROR, "%s", "there is more than 1024 byte, please check it out");
            return;
        }
        ByteWriter w;
        w.U32(uint32_t(parts.Size()));
        w.Bytes(parts.Data().data(), parts.Size());
        block = std::move(w.Data());
        result = 0;
    }();
    GlobalLog().Log(LOG_NORMAL, "Run HandlegetCACertChain, Rtn = %d", result);
    return result;
}

// Returns -1 without calling the library when the flow is not ready, otherwise the library's own
// code.
int TpmCertClient::WriteProgrammingRecord(const std::string& siteSN, int result, const std::string& socket) {
    int r = -1;
    if (m_ready && m_writeProgrammingRecord) r = m_writeProgrammingRecord(result, siteSN.c_str(), socket.c_str());
    GlobalLog().Log(LOG_NORMAL, "run writeProgrammingRecord, Ret =%d", r);
    return r;
}

}  // namespace security
