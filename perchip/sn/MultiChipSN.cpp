/*
 * Loads a serial-number plug-in with dlopen, asks it for the data of one index at a time and
 * tracks which indexes are used. LoadSNGenerator fills the table of entry points in m_fn, and the
 * later calls go through that table with the shared context m_ctx. FetchSNLocked is the core: it
 * picks an index from m_reuse or m_programIndex, secures it through ReserveLocked, queries the
 * plug-in, and only then moves the progress on. FetchSN and FetchSNForSockets wrap it under
 * m_lock, which is recursive because locked methods call one another. A generator must be bound
 * before a fetch can succeed.
 */
#include "perchip/sn/MultiChipSN.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "devices/sites/DevMng.h"
#include "devices/sites/SiteCommands.h"
#include "devices/SiteInfo.h"
#include "foundation/GlbSetting.h"
#include "foundation/Plugin.h"
#include "foundation/Serial.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "platform/Prompt.h"
#include "project/ProjInfo.h"

namespace {

// The name m_genName carries while no generator is bound; asking LoadSNGenerator for it only
// releases the current one and counts as success.
const char kDisable[] = "Disable";
const char kScan[] = "SNScan";
// Rounds of grow-and-retry a query may take before the generator counts as broken.
constexpr int kQueryRounds = 8;

// Maps a generator name to its library, so "SNScan" becomes sngen/libsnscan.so under the program
// folder. A name that is not a plain base name gives an empty path, which LoadSNGenerator reports
// as EINVAL. The cast to unsigned char is needed because tolower is undefined for negative char
// values.
std::string LibraryPath(const char* name) {
    if (!fsx::IsPlainBaseName(name)) return {};
    std::string lower = "lib";
    for (const char* p = name; *p; ++p) lower += char(std::tolower(static_cast<unsigned char>(*p)));
    return fsx::Join(fsx::Join(fsx::ProgramFolder(), "sngen"), lower + ".so");
}

// The default UID source: the connected sites of the device manager, the most recently
// connected first.
int DeviceUid(const CString& siteSN, uint32_t socket1, CSerial& reply) {
    // The list is walked backwards, so if two entries carry the same serial number the last one in
    // it answers.
    std::vector<SitePtr> sites = GetDevMng().GetSites(QUEUE_CONNECTED);
    for (auto it = sites.rbegin(); it != sites.rend(); ++it) {
        if ((*it)->SN == siteSN) {
            if (!(*it)->pDev) return -1;
            const int r = GetSKTChipUID((*it)->pDev, reply, socket1);
            // A device result of 1 is turned into -1, because 1 from this function means that no
            // connected site matched and SetUIDForSocket logs it that way.
            return r == 0 ? 0 : (r == 1 ? -1 : r);
        }
    }
    return 1;
}

}  // namespace

CMultiChipSN::CMultiChipSN() {
    m_genName = kDisable;
    ResetState();
}

// The generator goes first: its SNDestroyWindow still receives m_ctx, so the configuration block
// has to outlive that call.
CMultiChipSN::~CMultiChipSN() {
    ReleaseGenerator();
    FreeConfigBuffer();
}

void CMultiChipSN::CopyText(char* dest, size_t size, const char* text) {
    // Zeroing the whole field and copying at most size - 1 characters keeps the text terminated:
    // longer text is cut, and null text leaves an empty string. size must be at least 1.
    std::memset(dest, 0, size);
    if (text) std::strncpy(dest, text, size - 1);
}

void CMultiChipSN::FreeConfigBuffer() {
    std::free(m_ctx.cfgBuffer);
    m_ctx.cfgBuffer = nullptr;
    m_ctx.cfgCapacity = 0;
    m_ctx.cfgUsed = 0;
}

void CMultiChipSN::ResetState() {
    // Has to run before the fields below are cleared, since the exact progress consists of the
    // m_programIndex and m_reuse values about to be reset.
    EndReservationLocked();  // a reset is a clean stop of the bound file
    m_reserved = false;
    m_reservedEnd = 0;
    m_ctx.hostWindow = nullptr;
    std::memset(m_ctx.chipName, 0, sizeof m_ctx.chipName);
    m_ctx.reserved2 = m_ctx.reserved3 = m_ctx.reserved4 = m_ctx.reserved5 = 0;
    m_ctx.startIndex = 1;
    m_ctx.totalNum = 1;
    // Only the pointer is dropped here. Reset and ResetContext call FreeConfigBuffer first, and a
    // new caller must do the same or the block leaks.
    m_ctx.cfgBuffer = nullptr;
    m_ctx.cfgCapacity = 0;
    m_ctx.cfgUsed = 0;
    m_sncPath.Empty();
    m_part1.clear();
    m_lastWritten.clear();
    m_bpOffset = 0;
    m_programIndex = m_ctx.startIndex;
    // The end is exclusive: start 1 and total 1 give end 2, so exactly one index, 1, can be handed
    // out.
    m_endIndex = m_ctx.startIndex + m_ctx.totalNum;
    m_reuse.clear();
}

void CMultiChipSN::Reset() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_sncLoaded = 0;
    ReleaseGenerator();
    FreeConfigBuffer();
    ResetState();
}

void CMultiChipSN::ResetContext() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    FreeConfigBuffer();
    ResetState();
}

// The old block is freed before the copy, so data must not point into it. Null data, size 0 or a
// failed allocation leave no block, with capacity and used size both 0.
void CMultiChipSN::SetConfigBlock(const void* data, uint32_t size) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    FreeConfigBuffer();
    if (size == 0 || !data) return;
    m_ctx.cfgBuffer = static_cast<uint8_t*>(std::malloc(size));
    if (!m_ctx.cfgBuffer) return;
    std::memcpy(m_ctx.cfgBuffer, data, size);
    m_ctx.cfgCapacity = m_ctx.cfgUsed = size;
}

void CMultiChipSN::SetChipName(const char* chipName) { CopyText(m_ctx.chipName, sizeof m_ctx.chipName, chipName); }

// --- Binding ------------------------------------------------------------------------

void CMultiChipSN::ReleaseGenerator() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Unbinding the generator (project unload, program end, another generator) is a clean
    // stop: the file gets the exact progress, nothing of the reserved block is lost.
    EndReservationLocked();
    if (m_module) {
        // The window's code lives in the plug-in, so it must be destroyed while the library is
        // still loaded.
        if (m_fn.SNDestroyWindow) m_fn.SNDestroyWindow(&m_ctx);
        FreeModuleHandle(m_module);
        m_module = nullptr;
    }
    // Clearing the table turns the entry points back into null pointers, which the callers test:
    // QuerySN then returns -1, while CallPreLoad and TellSNResult return 0.
    m_fn = Exports();
    m_genName = kDisable;
}

void CMultiChipSN::UnloadSNGenerator() { ReleaseGenerator(); }

// Passes a temporary copy of the name, because ReleaseGenerator sets m_genName to "Disable" during
// the call.
bool CMultiChipSN::LoadSNGenerator() { return LoadSNGenerator(CString(m_genName).GetString()); }

bool CMultiChipSN::LoadSNGenerator(const char* name) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Copied before the release, so name may point to text that the release changes. The old
    // generator is gone from here on, even if loading the new one fails.
    const CString wanted(name ? name : "");
    ReleaseGenerator();
    if (wanted == kDisable) return true;
    const std::string path = LibraryPath(wanted);
    // RTLD_NOW makes unresolved symbols fail here instead of in the middle of a job; RTLD_LOCAL
    // keeps the plug-in's symbols from resolving references in libraries loaded later.
    void* module = path.empty() ? nullptr : ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const int err = path.empty() ? EINVAL : (fsx::Exists(path) ? ENOEXEC : ENOENT);
        const char* why = path.empty() ? "not a plain generator name" : ::dlerror();
        Log(LOG_ERROR, "SN Config: Load %s.dll failed, ErrCode=%d", wanted.GetString(), err);
        Log(LOG_ERROR, "%s", why ? why : "unknown error");
        MessageBox(MB_OK | MB_ICONERROR, "SN Config: Load %s.dll failed, ErrCode=%d", wanted.GetString(), err);
        return false;
    }
    // Entry points are collected in a local table and copied to m_fn only after the required ones
    // are found, so a refused library never leaves a half-filled table behind.
    Exports fn;
    const auto bind = [&](auto& slot, const char* symbol) {
        // slot is a reference, so decltype yields a reference type; it has to be stripped to get
        // the function pointer type for the cast.
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(module, symbol));
        return slot != nullptr;
    };
    const auto refuse = [&](const char* symbol) {
        Log(LOG_ERROR, "Can't find %s function", symbol);
        ::dlclose(module);
        m_fn = Exports();
        return false;
    };
    if (!bind(fn.SNGetCapability, "SNGetCapability")) return refuse("SNGetCapability");
    if (!bind(fn.SNCreateWindow, "SNCreateWindow")) return refuse("SNCreateWindow");
    if (!bind(fn.SNDestroyWindow, "SNDestroyWindow")) return refuse("SNDestroyWindow");
    if (!bind(fn.SNShowWindow, "SNShowWindow")) return refuse("SNShowWindow");
    if (!bind(fn.SNInitCtrlsValue, "SNInitCtrlsValue")) return refuse("SNInitCtrlsValue");
    if (!bind(fn.SNGetCtrlsValue, "SNGetCtrlsValue")) return refuse("SNGetCtrlsValue");
    if (!bind(fn.SNQuery, "SNQuery")) return refuse("SNQuery");
    // From here on a missing symbol is tolerated: the pointer stays null, and code using one of
    // these entry points must check it first.
    if (!bind(fn.SNGetObjData, "SNGetObjData")) Log(LOG_WARNING, "%s", "Can't find SNGetObjData function");
    bind(fn.SNPreLoad, "SNPreLoad");
    bind(fn.SNTellResult, "SNTellResult");
    bind(fn.SNCheckNeedTobeReuse, "SNCheckNeedTobeReuse");
    // Only the scanning generator has to provide these two. SetUIDForSocket calls SNSetUID without
    // a null check, so its presence is enforced here.
    if (wanted == kScan) {
        if (!bind(fn.SNFetchScanned, "SNFetchScanned")) return refuse("SNFetchScanned");
        if (!bind(fn.SNSetUID, "SNSetUID")) return refuse("SNSetUID");
    }
    m_fn = fn;
    m_module = module;
    m_genName = wanted;
    return true;
}

int CMultiChipSN::CallPreLoad() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_fn.SNPreLoad ? m_fn.SNPreLoad(&m_ctx) : 0;
}

int CMultiChipSN::HostGeneratorWindow(void* host) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!m_module) return -1;
    m_ctx.hostWindow = host;
    // These three window calls report failure with 0, the reverse of SNGetCtrlsValue, where 0 is
    // success. The order matters: the controls must exist before they take values, and they are
    // filled before being shown.
    if (m_fn.SNCreateWindow(&m_ctx, SNGenRect{0, 0, 0, 0}) == 0) {
        Log(LOG_ERROR, "%s", "Create SN generator window failed");
        return -1;
    }
    if (m_fn.SNInitCtrlsValue(&m_ctx) == 0) {
        Log(LOG_ERROR, "%s", "Init SN generator controls value failed");
        return -1;
    }
    if (m_fn.SNShowWindow(&m_ctx, 1) == 0) {
        Log(LOG_ERROR, "%s", "Show SN generator window failed");
        return -1;
    }
    return 0;
}

// Collects the plug-in's settings into the configuration block in at most two calls. If the first
// says the block is too small, cfgUsed holds the size it needs. With capacity 100 and cfgUsed 300,
// a zeroed block of 300 bytes is made, the old 100 bytes are copied in, and the call is repeated
// once.
bool CMultiChipSN::SaveSNGerCtrlsValue() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!m_fn.SNGetCtrlsValue) return false;
    const int32_t first = m_fn.SNGetCtrlsValue(&m_ctx);
    if (first == 0) return true;
    if (first != SNGEN_BUFFER_SMALL && first != SNGEN_BUFFER_SMALL2) return false;
    const uint32_t need = m_ctx.cfgUsed;
    // calloc is asked for at least one byte, because a request for zero bytes may return null and
    // would look like a failed allocation.
    uint8_t* grown = static_cast<uint8_t*>(std::calloc(need ? need : 1, 1));
    if (!grown) {
        Log(LOG_ERROR, "%s", "Realloc SN config buffer failed");
        return false;
    }
    if (m_ctx.cfgBuffer) std::memcpy(grown, m_ctx.cfgBuffer, std::min(need, m_ctx.cfgCapacity));
    std::free(m_ctx.cfgBuffer);
    m_ctx.cfgBuffer = grown;
    m_ctx.cfgCapacity = need;
    return m_fn.SNGetCtrlsValue(&m_ctx) == 0;
}

// --- Serial numbers -----------------------------------------------------------------

int CMultiChipSN::QuerySN(uint32_t index, CSerial& out) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    out.ClearBuffer();
    if (!m_fn.SNQuery) return -1;
    uint32_t capacity = SNGEN_QUERY_FIRST_SIZE;
    for (int round = 0; round < kQueryRounds; ++round) {
        uint8_t* buffer = new (std::nothrow) uint8_t[capacity];
        if (!buffer) {
            Log(LOG_ERROR, "%s", "Memory alloc for SN failed");
            return -1;
        }
        // size goes in as the buffer's capacity and, on SNGEN_BUFFER_SMALL, comes back as the
        // capacity to use in the next round.
        uint32_t size = capacity;
        const int32_t r = m_fn.SNQuery(&m_ctx, index, buffer, &size);
        if (r == SNGEN_BUFFER_SMALL) {
            delete[] buffer;
            capacity = size;
            continue;
        }
        if (r >= 0) {
            // A generator that claims more than it was given is broken, not trusted.
            if (uint32_t(r) > capacity) {
                // The result is the byte count, compared with the capacity before SerialInBuff
                // reads that many bytes from the buffer.
                delete[] buffer;
                Log(LOG_ERROR, "SN generator wrote %d bytes into a buffer of %u", r, capacity);
                return -1;
            }
            out.SerialInBuff(uint32_t(r), buffer);
        }
        delete[] buffer;
        return r;
    }
    Log(LOG_ERROR, "SN generator asked for a larger buffer %d times, Index=%u", kQueryRounds, index);
    return -1;
}

bool CMultiChipSN::IsSNScanGenerator() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_genName == kScan;
}

bool CMultiChipSN::IsScanWithUID() { return m_genName == kScan && (m_ctx.flags & SNGEN_FLAG_WANT_UID); }

// "Project" is a marker for a configuration kept without an SNC file, not a path, so it counts as
// unbound.
bool CMultiChipSN::IsFileBound() const { return !m_sncPath.IsEmpty() && m_sncPath != "Project"; }

int CMultiChipSN::FetchSN(uint32_t& index, const char* devText, int socket, CSerial& out) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return FetchSNLocked(index, devText, socket, out);
}

// Either hands out one index with its data and returns 0, or returns a negative code without using
// up an index. Any UID is passed on before an index is chosen, so a failed UID read costs nothing.
// index may already be overwritten on failure, so callers must look at the result first.
int CMultiChipSN::FetchSNLocked(uint32_t& index, const char* devText, int socket, CSerial& out) {
    out.ClearBuffer();
    CopyText(m_ctx.devText, sizeof m_ctx.devText, devText);
    m_ctx.socket = socket;
    if (IsScanWithUID()) {
        // The site's serial number: the device text's first 15 characters, or what comes
        // before the alias's "(" when the serial number is shorter.
        std::string site = std::string(devText ? devText : "").substr(0, 15);
        // "AB12(Left)" becomes "AB12". Without a bracket find returns npos, and substr then keeps
        // the whole text.
        site = site.substr(0, site.find('('));
        if (!SetUIDForSocket(site.c_str(), socket)) return SN_NO_SERIAL;
    }
    if (!m_reuse.empty()) {
        index = m_reuse.front();
        Log(LOG_NORMAL, "%s", "Get SN From Reuse Queue");
        // A queued index is handed out only while the file holds a reservation (and so no
        // queue): a crash after this point loses it, never hands it out again.
        if (!ReserveLocked(false)) return SN_NO_SERIAL;
        // The index leaves the queue only after the query has delivered data. A result of 0 bytes
        // counts as failure too, and the index then stays at the front for the next fetch.
        if (QuerySN(index, out) < 1) return SN_NO_SERIAL;
        m_reuse.pop_front();
        return 0;
    }
    index = m_programIndex;
    // Tested with >= and not ==, because SetProgramIndex accepts values beyond the end of the
    // range.
    if (m_programIndex >= m_endIndex) return SN_RANGE_USED_UP;
    // The index is handed out only once the file's ProgramIndex is above it.
    if (!ReserveLocked(true)) return SN_NO_SERIAL;
    if (QuerySN(m_programIndex, out) < 1) return SN_NO_SERIAL;
    ++m_programIndex;
    return 0;
}

bool CMultiChipSN::SetUIDForSocket(const char* siteSN, int socket) {
    try {
        CSerial reply;
        // Both branches yield a temporary, either a copy of m_uidSource or a wrapper around
        // DeviceUid, and binding it to a const reference keeps it alive until the end of the
        // block.
        const UidSource& source = m_uidSource ? m_uidSource : UidSource(DeviceUid);
        // Sockets count from 0 here but from 1 for the UID source and in the log, so socket 0 is
        // asked for as 1.
        const int r = source(CString(siteSN), uint32_t(socket + 1), reply);
        if (r == 1) {
            Log(LOG_ERROR, "SetUID Can't find %s", siteSN);
            return false;
        }
        if (r != 0) return false;
        if (reply.GetLength() <= 2) {
            Log(LOG_NORMAL, "%s SKT[%d] Get UID Failed, But Continue to Get Next", siteSN, socket + 1);
            return false;
        }
        uint16_t length = 0, unused = 0;
        reply >> length >> unused;
        // Once the two 16-bit header fields are read, the remaining bytes must match the announced
        // length exactly; a short or overlong reply is rejected before the plug-in gets it.
        if (reply.GetLength() != length) {
            Log(LOG_NORMAL, "%s SKT[%d] Get UID Failed, DataLength=%d, UIDSize=%d", siteSN, socket + 1,
                int(reply.GetLength()), int(length));
            return false;
        }
        if (m_fn.SNSetUID(&m_ctx, 0, reply.GetBuffer(), length) != 0) {
            Log(LOG_NORMAL, "%s SKT[%d] SetUID Failed", siteSN, socket + 1);
            return false;
        }
        return true;
    } catch (...) {
        Log(LOG_ERROR, "%s SetUID catch exception", siteSN);
        return false;
    }
}

int CMultiChipSN::TellSNResult(int index, int result) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_fn.SNTellResult ? m_fn.SNTellResult(&m_ctx, index, result) : 0;
}

int CMultiChipSN::PutToReuseQueue(uint32_t index) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return PutToReuseQueueLocked(index);
}

int CMultiChipSN::PutToReuseQueueLocked(uint32_t index) {
    // Scanned numbers are not queued again. For other generators a missing SNCheckNeedTobeReuse
    // means reuse is allowed, and only an answer of 0 refuses it.
    if (m_genName == kScan) return 0;
    if (m_fn.SNCheckNeedTobeReuse && m_fn.SNCheckNeedTobeReuse(&m_ctx) == 0) return 0;
    // Kept in memory only: the file has the index as handed out (below its ProgramIndex),
    // so a crash skips it; a clean stop writes the queue.
    m_reuse.push_back(index);
    return 1;
}

int CMultiChipSN::FetchSNForSockets(const char* devText, const std::vector<int>& sockets, std::vector<SocketSN>& out,
                                    int* failedSocket) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    out.clear();
    for (int socket : sockets) {
        CSerial data;
        uint32_t index = 0;
        const int r = FetchSNLocked(index, devText, socket, data);
        if (r != 0) {
            // Example: with next index 5, end 7 and sockets 0, 1 and 2, the first two get 5 and 6
            // and the third gets SN_RANGE_USED_UP. Then 5 and 6 are offered to the reuse queue
            // while m_programIndex stays at 7, so the next fetch starts with 5.
            for (const SocketSN& got : out) PutToReuseQueueLocked(got.index);
            out.clear();
            if (failedSocket) *failedSocket = socket;
            return r;
        }
        out.push_back(SocketSN{socket, index, std::string(reinterpret_cast<const char*>(data.GetBuffer()), data.GetLength())});
    }
    return 0;
}

int CMultiChipSN::ReturnSNs(const std::vector<uint32_t>& indexes) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    int queued = 0;
    for (uint32_t index : indexes) queued += PutToReuseQueueLocked(index);
    return queued;
}

int CMultiChipSN::FetchScannedSN(const char* devText, int socket) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Returns 0 without touching the context when the generator is not the scanning one, so
    // callers need not check the type first.
    if (m_genName != kScan || !m_fn.SNFetchScanned) return 0;
    CopyText(m_ctx.devText, sizeof m_ctx.devText, devText);
    m_ctx.socket = socket;
    const int r = m_fn.SNFetchScanned(&m_ctx, 0, 0, 0);
    if (r == SNGEN_SCAN_FAILED) return SN_SCAN_FAILED;
    if (r == SNGEN_SCAN_CANCELLED) return SN_SCAN_CANCELLED;
    return r;
}

// An index at or above the new ProgramIndex will come up again by normal counting, so leaving it
// queued would hand it out twice. With a queue of 3, 7, 4 and a new index of 5, entries 3 and 4
// remain in their order.
void CMultiChipSN::UpdateReuseQueue(uint32_t newProgramIndex) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (m_reuse.empty()) return;
    std::deque<uint32_t> kept;
    for (uint32_t index : m_reuse)
        if (index < newProgramIndex) kept.push_back(index);
    m_reuse.swap(kept);
    std::string line = "The program index in reuse queue are: ";
    for (uint32_t index : m_reuse) line += "[" + std::to_string(index) + "] ";
    if (m_reuse.empty()) line += "None";
    Log(LOG_WARNING, "%s", line.c_str());
}

// --- State --------------------------------------------------------------------------

uint32_t CMultiChipSN::GetProgramIndex() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_programIndex;
}

uint32_t CMultiChipSN::GetEndIndex() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_endIndex;
}

std::vector<uint32_t> CMultiChipSN::GetReuseQueue() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return {m_reuse.begin(), m_reuse.end()};
}

CString CMultiChipSN::GetSNCPath() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_sncPath;
}

bool CMultiChipSN::IsRunUnfinished() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_sncLoaded != 1 && m_module && m_programIndex < m_endIndex;
}

void CMultiChipSN::SetRange(uint32_t startIndex, uint32_t totalNum) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_ctx.startIndex = startIndex;
    m_ctx.totalNum = totalNum;
    m_endIndex = startIndex + totalNum;
    // An index equal to the end is kept, since it marks a range that is used up. For start 10 and
    // total 5 the end is 15: index 3 moves to 10, while 12 and 15 stay.
    if (m_programIndex < startIndex || m_programIndex > m_endIndex) m_programIndex = startIndex;
    m_reserved = false;  // the next fetch reserves within the new range
}

void CMultiChipSN::SetProgramIndex(uint32_t programIndex) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Setting the same value keeps the reservation and so avoids another file write; a different
    // value may lie outside the reserved block, so the next fetch must reserve again.
    if (programIndex != m_programIndex) m_reserved = false;
    m_programIndex = programIndex;
}

void CMultiChipSN::SetReserveBlock(uint32_t count) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_reserveBlock = std::clamp<uint32_t>(count, 1, kSNReserveBlockMax);
}

// --- The process's provider ---------------------------------------------------------

CMultiChipSN& TheSNProvider() {
    // Never destroyed: job workers may still reach it while the program ends.
    static CMultiChipSN* provider = [] {
        auto* sn = new CMultiChipSN();
        const int block = GetProfileInt(GlbSetting::CfgPath(), "SNCfg", "SNReserveBlock", int(kSNReserveBlockDefault));
        // Values below 1 are replaced before the cast: -5 converted to unsigned would be huge and
        // end up clamped to the maximum block instead of the default.
        sn->SetReserveBlock(block < 1 ? kSNReserveBlockDefault : uint32_t(block));
        return sn;
    }();
    return *provider;
}

// The project only stores the pointer; it stays valid because the provider is never destroyed.
void InstallSNProvider(CProjInfo& project) { project.m_Services.pSN = &TheSNProvider(); }
