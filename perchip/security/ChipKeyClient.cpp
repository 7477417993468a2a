// The chip key service flow and the signing request.
#include <cstring>
#include <memory>

#include "foundation/LogMsg.h"
#include "perchip/security/SecurityCodec.h"
#include "perchip/security/SecurityFlows.h"
#include "platform/Files.h"
#include "platform/Prompt.h"

namespace security {

// The library's own release function runs first, while its code is still loaded. The pointers are
// cleared before the library is freed, so that later calls find null instead of an address in an
// unloaded library. It can be called again at no cost, and AttachDll begins with it.
void ChipKeyClient::Release() {
    if (m_lib.Loaded() && m_releaseSdk) m_releaseSdk();
    m_ready = false;
    m_releaseSdk = nullptr;
    m_getLastErrorCode = nullptr;
    m_getEncryptKeyCount = nullptr;
    m_init = nullptr;
    m_getKey = nullptr;
    m_reportKeyBurnResult = nullptr;
    m_lib.Free();
}

// Returns 1 when the library is loaded and all six functions are bound, otherwise 0. A single
// missing export undoes the whole load, so the other methods never meet a half-bound library.
int ChipKeyClient::AttachDll() {
    Release();
    // Loaded from its own folder, with its companion files beside it.
    const std::string path = SolutionPath(kKeyFolder, kKeyLibrary);
    std::string error;
    int ok = 0;
    if (!m_lib.Load(path, &error)) {
        GlobalLog().MessageBox(MB_OK | MB_ICONERROR, "load dll failed, the path of  dll is  %s , error: %s, please check",
                               path.c_str(), error.c_str());
    } else {
        ok = m_lib.Bind("SPTC_ReleaseSdk", m_releaseSdk) && m_lib.Bind("SPTC_GetLastErrorCode", m_getLastErrorCode) &&
             m_lib.Bind("SPTC_GetEncryptKeyCount", m_getEncryptKeyCount) && m_lib.Bind("SPTC_Init", m_init) &&
             m_lib.Bind("SPTC_GetSyncChipEncryptKey", m_getKey) &&
             m_lib.Bind("SPTC_ReportKeyBurnResult", m_reportKeyBurnResult);
        if (!ok) {
            m_releaseSdk = nullptr;  // never initialised: nothing to release
            Release();
        }
    }
    GlobalLog().Log(LOG_WARNING, "run AttachDll ret =%d", ok);
    return ok;
}

// Needs a successful AttachDll first: without it m_init is null and the result is -1. m_ready is
// set last, and HandleGetSyncChipKey refuses to work until then.
int ChipKeyClient::Init() {
    // The batch number; a cancel ends the initialisation before the library is called.
    std::string batch;
    constexpr int kAttempts = 5;
    int attempt = 0;
    for (; attempt < kAttempts; ++attempt) {
        if (AskTextLine("请输入批次号:", false, &batch) != IDOK) {
            GlobalLog().Log(LOG_ERROR, "%s", "the operator cancelled the batch number question");
            return -1;
        }
        // An empty answer uses up one of the five attempts. After the fifth, the loop ends with
        // attempt equal to kAttempts, which the check below turns into a failure.
        if (!batch.empty()) break;
        GlobalLog().MessageBox(MB_OK | MB_ICONWARNING, "%s", "输入的批次号不能为空");
    }
    if (attempt == kAttempts) return -1;
    m_batchNumber = batch;
    if (!m_init || m_init(0) != 0) {
        GlobalLog().Log(LOG_ERROR, "%s", "run TLVSdk_init function failed");
        return -1;
    }
    m_ready = true;
    return 0;
}

// Answers a list of key requests. Each item carries an id, a 32-bit length with the random, and a
// 16-bit length with the UID. Each answer holds the id, a zero status word, a 32-bit key length
// and the key, so a 16-byte key takes 1 + 2 + 4 + 16 = 23 bytes. The block is filled only when the
// whole list succeeded; one failed item discards the keys gathered before it.
int ChipKeyClient::HandleGetSyncChipKey(const uint8_t* in, uint32_t n, const std::string& siteSN,
                                        std::vector<uint8_t>& block) {
    auto stop = [](const char* message) {
        GlobalLog().Log(LOG_ERROR, "%s", message);
        return -1;
    };
    if (!in || !n || !m_ready) return stop("SUBCMD_getTolvKey: the key service is not ready");
    if (siteSN.empty()) return stop("get DevSN failed");
    // From here a failure answers with status 0 and a reply of zeros (size 0, count 0):
    // the programmer knows a failed request by the zero size field.
    block.clear();
    ByteReader r(in, n);
    uint8_t count = 0;
    r.U8(count);
    ByteWriter items;
    auto key = std::make_unique<uint8_t[]>(1024);
    for (unsigned i = 0; i < count; ++i) {
        uint8_t id = 0;
        uint32_t rl = 0;
        uint16_t ul = 0;
        const uint8_t *random = nullptr, *uid = nullptr;
        // The reads must keep the order of the fields in the request. random and uid point into
        // the caller's buffer and are used only within this pass.
        if (!r.U8(id) || !r.U32(rl) || !r.Span(rl, random) || !r.U16(ul) || !r.Span(ul, uid)) {
            GlobalLog().Log(LOG_ERROR, "SUBCMD_getTolvKey: item %u runs past the request", i);
            return 0;
        }
        unsigned left = 0;
        // Asked again for each item, since the keys fetched for earlier items may have used up the
        // stock.
        m_getEncryptKeyCount(m_batchNumber.c_str(), &left);
        GlobalLog().Log(LOG_WARNING, "KeyCount: there were %u pcs remaining", left);
        if (left == 0) {
            stop("there is no key left, please check");
            return 0;
        }
        if (rl == 0) {
            stop("String to hex transfer failed, please check");
            return 0;
        }
        int keyLength = 1024;  // the buffer's capacity, for every item
        std::memset(key.get(), 0, 1024);
        // The library takes the UID before the random, the reverse of the request's order, and
        // gets the item's position in the list, not its id.
        const int rc = m_getKey(siteSN.c_str(), int(i), m_batchNumber.c_str(), uid, ul, random, int(rl), key.get(),
                                &keyLength);
        GlobalLog().Log(LOG_NORMAL, "GetSyncChipEncryptKey end, UID=%s, UIDLen=%u, RandomLen=%u, Ret=%d",
                        HexText(uid, ul).c_str(), unsigned(ul), rl, rc);
        if (rc == -1) {
            GlobalLog().Log(LOG_ERROR, "run GetSyncChipEncryptKey failed, nErrCode =%d", m_getLastErrorCode());
            return 0;
        }
        // The library writes the length back, so it is checked against the buffer before that many
        // bytes are copied out of it.
        if (keyLength <= 0 || keyLength > 1024) {
            stop("String to hex transfer failed, please check");
            return 0;
        }
        items.U8(id);
        items.U16(0);
        items.U32(uint32_t(keyLength));
        items.Bytes(key.get(), size_t(keyLength));
        // Leaving early cannot send a short list: a size already over the limit also fails the
        // check after the loop, which adds 5 bytes more.
        if (items.Size() > kMaxReplyBlock) break;
    }
    std::memset(key.get(), 0, 1024);
    if (items.Size() + 5 > kMaxReplyBlock) {
        stop("there is more than 1024 byte, please check it out");
        return 0;
    }
    block = ItemListBlock(count, items.Data());
    return 0;
}

// Without a bound library there is nobody to report to, and that counts as success. Otherwise the
// library's own result is passed on, with the batch number that Init stored.
int ChipKeyClient::ReportKeyBurnResult(const std::string& siteSN, int socket, int result) {
    if (!m_reportKeyBurnResult) return 0;
    return m_reportKeyBurnResult(siteSN.c_str(), socket, m_batchNumber.c_str(), result);
}

// On success the caller owns *out and must free it with delete[]. On every failure *out stays null
// and the result is not zero: -38 for the library, -13 for memory, or the library's own code.
int HandleGetRSAData(const uint8_t* in, uint32_t n, uint32_t outSize, uint8_t** out) {
    *out = nullptr;
    const std::string path = fsx::Join(fsx::Join(fsx::ProgramFolder(), kRsaFolder), kRsaLibrary);
    Library lib;  // loaded for this request only: freed when it ends
    std::string error;
    NV_GetRSAData_t sign = nullptr;
    if (!lib.Load(path, &error) || !lib.Bind("NV_GetRSAData", sign)) {
        // A chip must never pass without its signature: refused, not answered empty.
        GlobalLog().Log(LOG_ERROR, "SUBCMD_getRSAData: %s %s", path.c_str(),
                        lib.Loaded() ? "lacks NV_GetRSAData" : "cannot be loaded");
        return -38;
    }
    // A size of 0 still allocates one byte, so success always hands back a real pointer.
    auto* buffer = new (std::nothrow) uint8_t[outSize ? outSize : 1];
    if (!buffer) return -13;
    std::memset(buffer, 0, outSize);
    // The buffer was zeroed first, so any bytes the library leaves unwritten reach the caller as
    // zeros.
    const int rc = sign(in, buffer, int(n), int(outSize));
    if (rc != 0) {
        delete[] buffer;
        GlobalLog().Log(LOG_ERROR, "SUBCMD_getRSAData: NV_GetRSAData returned %d", rc);
        return rc;
    }
    *out = buffer;
    return 0;
}

}  // namespace security
