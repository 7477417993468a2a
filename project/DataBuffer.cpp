/*
 * Creates, reads, writes and describes the chip data buffer through function pointers taken from a
 * shared library loaded at run time. Init has to succeed before reads and writes reach storage: it
 * releases the previous handle, binds the library if needed and creates a buffer from the
 * project's description, the driver's XML or a plain size. Transfers are cut into pieces the
 * library can count, and writes also feed a modified flag and an address range held in atomics.
 * The regions the library reports drive the sizes, the reset to fill bytes and the block map,
 * which a stored map can replace.
 */
#include "project/DataBuffer.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <new>
#include <unistd.h>

#include "foundation/GlbSetting.h"
#include "platform/Files.h"
#include "platform/Prompt.h"
#include "project/BlockMap.h"

namespace {

// The library takes at most this much per call (its counts are ints).
constexpr uint64_t kMaxChunk = uint64_t(1) << 30;
// Size of the block ResetBuffer writes from, so its memory use does not grow with the regions.
constexpr uint32_t kResetStep = 1024 * 1024;
constexpr int kInfoTextStep = 512;
constexpr int kInfoTextMax = 16 * 1024 * 1024;

// An absent name leaves fn null. For the optional exports the result is ignored and callers test
// the pointer before using it.
template <class T>
bool Resolve(void* module, const char* name, T& fn) {
    fn = reinterpret_cast<T>(dlsym(module, name));
    return fn != nullptr;
}

// The name fields have a fixed size and may be filled to the last byte without a terminator, so
// the length is bounded by the field.
CString NameOf(const char* field, size_t size) { return CString(field, int(strnlen(field, size))); }

// Hands [address, address + length) to the library in pieces it can count; the bytes it
// took, up to the first piece it did not take whole.
template <class Byte, class Call>
int64_t InChunks(uint64_t address, Byte* data, uint64_t length, Call call) {
    // With 2.5 GiB the calls carry 1 GiB, 1 GiB and 0.5 GiB. If the second took just 10 bytes, the
    // result would be 1 GiB + 10 and the third call would not be made.
    int64_t total = 0;
    while (length > 0) {
        uint32_t n = uint32_t(length < kMaxChunk ? length : kMaxChunk);
        int r = call(address, data, n);
        if (r <= 0) break;
        total += r;
        // A short piece ends the transfer; going on would leave a hole that the returned total
        // could not express.
        if (uint32_t(r) != n) break;
        address += n;
        data += n;
        length -= n;
    }
    return total;
}

}  // namespace

void CDataBufLog::SetProgress(int done, int total) {
    m_owner->SetProgress(uint32_t(done), uint32_t(total));
}

// Formats into a local line first, because the owner's log takes its own variable arguments. The
// finished text is passed as an argument to "%s", so a percent sign in it is not interpreted a
// second time.
void CDataBufLog::Log(int level, const char* format, ...) {
    char text[2048];
    va_list ap;
    va_start(ap, format);
    int n = 0;   // no format: an empty line
    text[0] = '\0';
    if (format) n = vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (n < 0 || n > 2046) return;  // too long for one line: dropped
    // The log module ends the line itself.
    m_owner->CLogMsg::Log(level, "%s", text);
}

CProjDataMultiBuffer::CProjDataMultiBuffer() {
    EnableLog(1);
    Clear();
}

// The storage must be released while the module is still loaded, since DeleteBuffer lives in it.
// rmdir removes nothing but an empty folder, so it has to follow the release and leaves a folder
// with files alone.
CProjDataMultiBuffer::~CProjDataMultiBuffer() {
    Clear();
    ReleaseStorage();
    if (m_binding.module) dlclose(m_binding.module);
    // The process's storage folder goes when nothing is left in it.
    if (!m_storageFolder.empty()) rmdir(m_storageFolder.c_str());
}

// Leaves the handle, the bound library and m_readFill as they are. GetSize answers 0 afterwards
// although Read can still reach the old storage until the next Init.
void CProjDataMultiBuffer::Clear() {
    m_configText.Empty();
    m_size = 0;
    m_modified.store(0);
    m_storedAlv.ClearBuffer();
    m_xmlPath.Empty();
    m_createFill = 0;
    m_driverParam = 0;
    ResetWrittenRange();
}

// One byte serves two purposes: m_createFill goes to the library at creation and is zeroed by
// Clear, while m_readFill pads reads and outlives Clear.
void CProjDataMultiBuffer::SetXmlSetup(uint32_t driverParam, const CString& xmlPath, uint8_t fill) {
    m_driverParam = driverParam;
    m_xmlPath = xmlPath;
    m_createFill = fill;
    m_readFill = fill;
}

CString CProjDataMultiBuffer::GetBuffPath() const {
    std::string folder = m_bufferFolder.str();
    if (folder.empty()) {
        // Read afresh for every creation: the operator may have changed it meanwhile.
        GlbSetting settings;
        settings.Load();
        folder = settings.BuffPath.str();
    }
    if (folder.empty()) return CString(fsx::Join(fsx::ProcessTempFolder(), "buffer"));
    // The process id becomes the last folder level: "/data" in process 4711 gives "/data/4711".
    return CString(fsx::Join(folder, std::to_string(getpid())));
}

// A failed bind leaves loaded at 0, so the next call tries again, with its own log line and
// message box.
int CProjDataMultiBuffer::EnsureStorageLibrary() {
    return m_binding.loaded ? 0 : BindVelbinDll();
}

int CProjDataMultiBuffer::BindVelbinDll() {
    m_binding.loaded = 0;
    if (m_binding.module) {
        dlclose(m_binding.module);
        m_binding.module = nullptr;
    }
    std::string path = fsx::Join(fsx::ProgramFolder(), kLibraryName);
    // RTLD_NOW makes unresolved functions fail here instead of at a later call, and RTLD_LOCAL
    // keeps the library's symbols from being used to resolve libraries loaded afterwards.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    const char* missing = nullptr;
    if (module) {
        VelbinBinding& b = m_binding;
        // The chain stops at the first absent export, so the log names one even if several are
        // absent.
        if (!Resolve(module, "CreateBuffer", b.CreateBuffer)) missing = "CreateBuffer";
        else if (!Resolve(module, "CreateBufferAlone", b.CreateBufferAlone)) missing = "CreateBufferAlone";
        else if (!Resolve(module, "CreateBufferWithXML", b.CreateBufferWithXML)) missing = "CreateBufferWithXML";
        else if (!Resolve(module, "DeleteBuffer", b.DeleteBuffer)) missing = "DeleteBuffer";
        else if (!Resolve(module, "ReadBuffer", b.ReadBuffer)) missing = "ReadBuffer";
        else if (!Resolve(module, "WriteBuffer", b.WriteBuffer)) missing = "WriteBuffer";
        else if (!Resolve(module, "GetBufferCnt", b.GetBufferCnt)) missing = "GetBufferCnt";
        else if (!Resolve(module, "GetBufferInfo", b.GetBufferInfo)) missing = "GetBufferInfo";
        else if (!Resolve(module, "GetBufferInfoExt", b.GetBufferInfoExt)) missing = "GetBufferInfoExt";
        else if (!Resolve(module, "ShowBufferEditor", b.ShowBufferEditor)) missing = "ShowBufferEditor";
        if (missing) {
            Log(LOG_ERROR, "%s lacks the export %s", path.c_str(), missing);
        } else {
            Resolve(module, "CheckXMLInvalid", b.CheckXMLInvalid);
            Resolve(module, "SerialBufferInfo", b.SerialBufferInfo);
            Resolve(module, "SaveDataToFIZone", b.SaveDataToFIZone);
            Resolve(module, "LendBuffer", b.LendBuffer);
            uint32_t (*version)() = nullptr;
            // A library without the version export is accepted; one that has it must report
            // exactly the version this program was built with.
            if (Resolve(module, "VelbinAbiVersion", version) && version() != VELBIN_ABI_VERSION) {
                Log(LOG_ERROR, "%s speaks interface version %u, not %u", path.c_str(), version(),
                    VELBIN_ABI_VERSION);
                // Marks the mismatch as a failure so that it shares the unloading below.
                missing = "VelbinAbiVersion";
            }
        }
        if (missing) {
            dlclose(module);
            module = nullptr;
            // The pointers found so far lead into the module just closed, so the whole binding
            // goes back to null.
            m_binding = VelbinBinding{};
        }
    } else {
        const char* why = dlerror();
        Log(LOG_ERROR, "Cannot load %s: %s", path.c_str(), why ? why : "");
    }
    if (!module) {
        MessageBox(MB_OK, "%s", "初始化Velbin Dll失败");
        return -1;
    }
    m_binding.module = module;
    m_binding.loaded = 1;
    return 0;
}

void CProjDataMultiBuffer::ReleaseStorage() {
    if (m_binding.handle && m_binding.DeleteBuffer) m_binding.DeleteBuffer(&m_binding.handle);
    // Cleared here whatever DeleteBuffer answered, so a second call does nothing.
    m_binding.handle = nullptr;
}

// The size is one past the highest region end, so gaps count and the order of regions does not
// matter: 0-0xFF and 0x200-0x2FF give 0x300, where GetDataSize gives 0x200.
uint64_t CProjDataMultiBuffer::StorageSize() {
    std::vector<BufferRegionInfo> regions;
    GetBufferInfoList(regions);
    uint64_t size = 0;
    for (const auto& r : regions) {
        // A region that ends at the top address: the size saturates rather than wrap to 0.
        if (r.end == ~uint64_t(0)) return r.end;
        if (r.end + 1 > size) size = r.end + 1;
    }
    return size;
}

// Tries three descriptions in order: the project's text, the driver's XML, then the plain size.
// The size argument matters for the last one alone; the other two take m_size from the regions the
// library created.
int CProjDataMultiBuffer::Init(uint64_t size) {
    // The storage of an earlier creation is given back before a new one is made.
    if (m_binding.loaded) ReleaseStorage();
    // Stays 0 if creation fails, so GetSize does not report the previous buffer.
    m_size = 0;
    const CString folder = GetBuffPath();
    // Remembered before creation so that the destructor tries to remove the folder even when
    // creation fails.
    m_storageFolder = folder.str();

    if (!m_configText.IsEmpty()) {
        // The project describes its buffer: a description the storage refuses fails the
        // load rather than giving a buffer of another layout.
        if (EnsureStorageLibrary() != 0) return -1;
        int r = m_binding.CreateBufferWithXML(&m_log, folder, m_configText, m_createFill, &m_binding.handle);
        if (r != 0) {
            Log(LOG_ERROR, "Initializing Buffer With Project Configured Failed (%d)", r);
            // Callers get a negative code in any case: a library answer of -2 is passed on, while
            // 5 becomes -38.
            return r < 0 ? r : -38;
        }
        m_size = StorageSize();
        Log(LOG_NORMAL, "%s", "Initializing Buffer With Project Configured...");
        return 0;
    }

    // Decides just whether the "Size Fixed" line is logged; creation by size follows either way.
    bool fixed = true;
    if (!m_xmlPath.IsEmpty()) {
        if (EnsureStorageLibrary() != 0) return -1;
        // A library without the check goes straight to creation.
        if (!m_binding.CheckXMLInvalid || m_binding.CheckXMLInvalid(&m_log, m_xmlPath) == 0) {
            VelbinXmlSetup setup{};
            snprintf(setup.xmlPath, sizeof setup.xmlPath, "%s", m_xmlPath.GetString());
            setup.driverParam = m_driverParam;
            setup.fill = m_createFill;
            int r = m_binding.CreateBuffer(&m_log, folder, &setup, &m_binding.handle);
            if (r != 0) return r;
            m_size = StorageSize();
            Log(LOG_NORMAL, "%s", "Initializing Buffer With XML Configured...");
            return 0;
        }
        fixed = false;  // a refused description falls back quietly
    }
    if (fixed) Log(LOG_NORMAL, "%s", "Initializing Buffer With Size Fixed...");
    if (EnsureStorageLibrary() != 0) return -1;
    int r = m_binding.CreateBufferAlone(&m_log, folder, size, m_createFill, &m_binding.handle);
    if (r == 0) m_size = size;
    return r;
}

int64_t CProjDataMultiBuffer::Read(uint64_t address, uint8_t* dest, uint64_t length) {
    if (!dest || length == 0) return 0;
    // Filling first means that bytes the library does not write, or all of them without storage,
    // hold the fill byte. The return value still counts what the library delivered, so dest may be
    // used beyond that count.
    memset(dest, m_readFill, length);
    if (!m_binding.handle) return 0;
    return InChunks(address, dest, length, [this](uint64_t at, uint8_t* d, uint32_t n) {
        return m_binding.ReadBuffer(&m_binding.handle, at, d, n);
    });
}

const uint8_t* CProjDataMultiBuffer::Lend(uint64_t address, uint64_t length) {
    // One pointer must cover the whole range, so it cannot be pieced together like a Read; longer
    // requests are refused.
    if (!m_binding.handle || !m_binding.LendBuffer || length == 0 || length > kMaxChunk) return nullptr;
    const uint8_t* bytes = nullptr;
    const int n = m_binding.LendBuffer(&m_binding.handle, address, uint32_t(length), &bytes);
    return n == int(length) ? bytes : nullptr;
}

int64_t CProjDataMultiBuffer::Write(uint64_t address, const uint8_t* src, uint64_t length) {
    int64_t total = 0;
    if (m_binding.handle && src)
        total = InChunks(address, src, length, [this](uint64_t at, const uint8_t* s, uint32_t n) {
            return m_binding.WriteBuffer(&m_binding.handle, at, s, n);
        });
    // Set even when nothing was taken, whereas the written range grows by the bytes actually
    // taken: 16 bytes offered at 0x100 with 10 taken mark 0x100-0x109.
    m_modified.store(1);
    if (total > 0) NoteWritten(address, uint64_t(total));
    return total;
}

void CProjDataMultiBuffer::NoteWritten(uint64_t address, uint64_t count) {
    // Needs count to be at least 1, which Write ensures. Subtracting before adding keeps a write
    // that ends at the top address from wrapping.
    uint64_t high = address + (count - 1);
    uint64_t cur = m_writtenLow.load();
    // A failed exchange reloads cur, so the loop retries just as long as this address is still
    // lower than what another thread stored. The upper bound below works the same way.
    while (address < cur && !m_writtenLow.compare_exchange_weak(cur, address)) {
    }
    cur = m_writtenHigh.load();
    while (high > cur && !m_writtenHigh.compare_exchange_weak(cur, high)) {
    }
}

void CProjDataMultiBuffer::ResetWrittenRange() {
    // The empty range is low at the maximum and high at 0. The first write replaces both bounds,
    // and GetWrittenRange recognises emptiness by low being above high.
    m_writtenLow.store(~uint64_t(0));
    m_writtenHigh.store(0);
}

bool CProjDataMultiBuffer::GetWrittenRange(uint64_t& low, uint64_t& high) const {
    low = m_writtenLow.load();
    high = m_writtenHigh.load();
    return low <= high;
}

// Reading and clearing are one atomic step, so a Write in between cannot have its flag lost.
uint32_t CProjDataMultiBuffer::TakeModified() { return m_modified.exchange(0); }

int CProjDataMultiBuffer::GetRegions(std::vector<BufferRegionInfoExt>& list) {
    if (EnsureStorageLibrary() != 0) return 0;
    int n = m_binding.handle ? m_binding.GetBufferCnt(&m_binding.handle) : 0;
    for (int i = 0; i < n; ++i) {
        VelbinRegionInfoExt r{};
        // Stops at the first region the library will not describe; regions already appended stay
        // in the list.
        if (m_binding.GetBufferInfoExt(&m_binding.handle, i, &r) != 0) break;
        list.push_back(BufferRegionInfoExt{NameOf(r.name, sizeof r.name), r.start, r.end, r.fill});
    }
    return 0;
}

int CProjDataMultiBuffer::GetBufferInfoList(std::vector<BufferRegionInfo>& list) {
    if (EnsureStorageLibrary() != 0) return 0;
    int n = m_binding.handle ? m_binding.GetBufferCnt(&m_binding.handle) : 0;
    for (int i = 0; i < n; ++i) {
        VelbinRegionInfo r{};
        if (m_binding.GetBufferInfo(&m_binding.handle, i, &r) != 0) break;
        list.push_back(BufferRegionInfo{NameOf(r.name, sizeof r.name), r.start, r.end});
    }
    return 0;
}

uint64_t CProjDataMultiBuffer::GetDataSize() {
    std::vector<BufferRegionInfo> regions;
    GetBufferInfoList(regions);
    uint64_t sum = 0;
    // Ends are inclusive, hence the + 1: a region 0x10-0x1F adds 16.
    for (const auto& r : regions) sum += r.end - r.start + 1;
    return sum;
}

// Goes through Write, so a reset also sets the modified flag and widens the written range.
int CProjDataMultiBuffer::ResetBuffer(uint64_t limit) {
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kResetStep]);
    if (!block) return -13;
    std::vector<BufferRegionInfoExt> regions;
    GetRegions(regions);
    // -1 matches no byte, so the first region used always fills the block; later regions with the
    // same fill reuse it.
    int blockFill = -1;  // the byte the block holds now
    for (const auto& r : regions) {
        if (r.start >= limit) continue;
        // With limit 0x80 a region 0-0xFF stops at 0x80; with limit 0x1000 it stops at 0x100.
        // Comparing with limit - 1 avoids adding 1 to an end at the top address, and limit 0 does
        // not get here because the line above skips every region.
        uint64_t stop = r.end < limit - 1 ? r.end + 1 : limit;  // exclusive
        if (blockFill != r.fill) {
            memset(block.get(), r.fill, kResetStep);
            blockFill = r.fill;
        }
        for (uint64_t at = r.start; at < stop;) {
            uint64_t n = stop - at < kResetStep ? stop - at : kResetStep;
            if (Write(at, block.get(), n) != int64_t(n)) {
                Log(LOG_ERROR, "%s", "ResetBuffer: Read Buffer Data Failed");
                return -38;
            }
            at += n;
        }
    }
    return 0;
}

int CProjDataMultiBuffer::GetBufferInfoGrowing(CSerial& stream) {
    if (EnsureStorageLibrary() != 0 || !m_binding.SerialBufferInfo || !m_binding.handle) return -1;
    // Areas of 512, 1024, 1536, ... bytes until the text fits.
    int size = 0;
    std::unique_ptr<char[]> area;
    int r = -2;
    // The library's -2 means the area was too small. A text needing 1200 bytes is refused at 512
    // and 1024 and fits at 1536; other answers end the loop.
    while (r == -2) {
        if (size >= kInfoTextMax) return -2;
        size += kInfoTextStep;
        area.reset(new (std::nothrow) char[size_t(size)]);
        if (!area) return -2;
        r = m_binding.SerialBufferInfo(&m_binding.handle, area.get(), size);
    }
    if (r == 0) stream << CString(area.get(), int(strnlen(area.get(), size_t(size))));
    return r;
}

// Collects size, regions and a reader into a source for BuildAlvMap. The reader is Read, so places
// without data appear in the map's input as the fill byte.
std::unique_ptr<uint8_t[]> CProjDataMultiBuffer::BuildALV(uint32_t blockLength, int* result) {
    AlvSource src;
    src.size = GetSize();
    src.readFill = m_readFill;
    if (EnsureStorageLibrary() == 0 && m_binding.handle) {
        src.hasStorage = true;
        int n = m_binding.GetBufferCnt(&m_binding.handle);
        BufferRegionInfo previous;
        for (int i = 0; i < n; ++i) {
            VelbinRegionInfo r{};
            // A region the library will not describe keeps the one before it.
            if (m_binding.GetBufferInfo(&m_binding.handle, i, &r) == 0)
                previous = BufferRegionInfo{NameOf(r.name, sizeof r.name), r.start, r.end};
            // Appends an entry for every index, so the list keeps the library's count and
            // numbering, unlike GetBufferInfoList, which stops at a failure.
            src.regions.push_back(previous);
        }
    }
    src.read = [this](uint64_t address, uint8_t* dest, uint64_t n) { Read(address, dest, n); };
    int why = ALV_OK;
    auto map = BuildAlvMap(src, blockLength, &why);
    if (why == ALV_TOO_LARGE)
        Log(LOG_ERROR, "No block map for a buffer of 0x%llX bytes: its addresses do not fit in 32 bits",
            (unsigned long long)src.size);
    if (result) *result = why;
    return map;
}

int CProjDataMultiBuffer::GetAlvData(CSerial& stream, uint32_t blockLength) {
    // A stored map is passed on as it is, and blockLength then has no effect.
    if (m_storedAlv.GetLength() > 0) {
        stream.SerialInBuff(m_storedAlv.GetLength(), m_storedAlv.GetBuffer());
        return 0;
    }
    int why = ALV_OK;
    auto map = BuildALV(blockLength, &why);
    if (map) stream.SerialInBuff(uint32_t(AlvMapBytes(map.get())), map.get());
    return why == ALV_TOO_LARGE ? why : 0;
}

void CProjDataMultiBuffer::SetAlvData(CSerial& stream) {
    // Dropped first, so an empty stream leaves no stored map and GetAlvData builds one again.
    m_storedAlv.ClearBuffer();
    if (stream.GetLength() > 0) m_storedAlv.SerialInBuff(stream.GetLength(), stream.GetBuffer());
}
