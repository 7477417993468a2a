// The reference buffer-storage library. Storage is one sparse file in the buffer folder,
// created without a name (or unlinked at once) so that nothing is left behind after a
// crash, and mapped into memory. Regions lie one after another in the file, each starting
// on a page boundary. A page that was never written is not touched: reads give the
// region's fill byte, so creating even a huge buffer costs nothing. The first write into
// part of a page reserves its disk blocks and fills it with the fill byte before the data
// goes in; a write of a whole page simply writes it.
#include "plugins/velbin/Velbin.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <tinyxml2.h>
#include <unistd.h>
#include <vector>

#define VELBIN_EXPORT extern "C" __attribute__((visibility("default")))

#ifdef VELBIN_TEST_HOOKS
// Test builds of the library record the area sizes SerialBufferInfo is called with.
void VelbinTestRecordSerialSize(int size);
#endif

namespace {

constexpr uint64_t kPage = 64 * 1024;
constexpr uint64_t kMaxFileBytes = uint64_t(1) << 40;  // 1 TiB of address space per buffer
constexpr size_t kMaxRegions = 1024;

enum : uint8_t { PAGE_UNWRITTEN = 0, PAGE_PREPARING = 1, PAGE_WRITTEN = 2 };

struct Region {
    std::string name;
    uint64_t start = 0;
    uint64_t end = 0;  // inclusive
    uint8_t fill = 0;
    uint64_t fileOffset = 0;
};

struct Storage {
    std::vector<Region> regions;
    int fd = -1;
    uint8_t* map = nullptr;
    uint64_t fileBytes = 0;
    std::unique_ptr<std::atomic<uint8_t>[]> pages;
    uint64_t lastAddress = 0;  // last region's end (inclusive: it may be the top address)

    ~Storage() {
        if (map) munmap(map, fileBytes);
        if (fd >= 0) close(fd);
    }
};

Storage* Get(void** handle) { return handle ? static_cast<Storage*>(*handle) : nullptr; }

bool ParseHex(const char* text, uint64_t& out) {
    if (!text) return false;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    if (!*text || strlen(text) > 16) return false;
    uint64_t v = 0;
    for (const char* p = text; *p; ++p) {
        int d;
        if (*p >= '0' && *p <= '9') d = *p - '0';
        else if (*p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
        else return false;
        v = (v << 4) | uint64_t(d);
    }
    out = v;
    return true;
}

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// "1,4-7,A0": does the list hold `value`? -1 when the list cannot be read.
int AlgoMatches(const char* list, uint32_t value) {
    std::string all(list);
    bool match = false;
    size_t pos = 0;
    while (pos <= all.size()) {
        size_t comma = all.find(',', pos);
        if (comma == std::string::npos) comma = all.size();
        std::string item = Trim(all.substr(pos, comma - pos));
        pos = comma + 1;
        uint64_t lo, hi;
        size_t dash = item.find('-');
        if (dash == std::string::npos) {
            if (!ParseHex(item.c_str(), lo)) return -1;
            hi = lo;
        } else {
            if (!ParseHex(Trim(item.substr(0, dash)).c_str(), lo) ||
                !ParseHex(Trim(item.substr(dash + 1)).c_str(), hi) || lo > hi)
                return -1;
        }
        if (value >= lo && value <= hi) match = true;
    }
    return match ? 1 : 0;
}

// Reads the Region children of one BufferMap element; false (with a log line) when the
// description is not usable.
bool ParseRegions(ILogBase* log, const tinyxml2::XMLElement* map, uint8_t defaultFill, std::vector<Region>& out) {
    out.clear();
    for (const tinyxml2::XMLElement* e = map->FirstChildElement("Region"); e; e = e->NextSiblingElement("Region")) {
        Region r;
        const char* name = e->Attribute("Name");
        if (!name || !*name || strlen(name) >= size_t(kVelbinNameBytes)) {
            if (log) log->Log(2, "Velbin: region %zu has no usable Name", out.size());
            return false;
        }
        r.name = name;
        for (const Region& o : out)
            if (o.name == r.name) {
                if (log) log->Log(2, "Velbin: region name %s used twice", name);
                return false;
            }
        const char* endText = e->Attribute("End");
        const char* sizeText = e->Attribute("Size");
        uint64_t size = 0;
        bool ok = ParseHex(e->Attribute("Start"), r.start) && (endText != nullptr) != (sizeText != nullptr);
        if (ok && endText) ok = ParseHex(endText, r.end) && r.end >= r.start;
        if (ok && sizeText) ok = ParseHex(sizeText, size) && size != 0 && size - 1 <= ~uint64_t(0) - r.start;
        if (ok && sizeText) r.end = r.start + (size - 1);
        r.fill = defaultFill;
        if (ok && e->Attribute("Fill")) {
            uint64_t f;
            ok = ParseHex(e->Attribute("Fill"), f) && f <= 0xFF;
            r.fill = uint8_t(f);
        }
        if (!ok) {
            if (log) log->Log(2, "Velbin: region %s: bad Start, End, Size or Fill", name);
            return false;
        }
        if (!out.empty() && r.start <= out.back().end) {
            if (log) log->Log(2, "Velbin: region %s overlaps or precedes the one before it", name);
            return false;
        }
        if (out.size() == kMaxRegions) {
            if (log) log->Log(2, "Velbin: more than %zu regions", kMaxRegions);
            return false;
        }
        out.push_back(std::move(r));
    }
    if (out.empty()) {
        if (log) log->Log(2, "Velbin: the buffer description has no region");
        return false;
    }
    return true;
}

// The first top-level BufferMap element that applies to driverParam (any when null).
const tinyxml2::XMLElement* FindBufferMap(ILogBase* log, const tinyxml2::XMLDocument& doc, const uint32_t* driverParam) {
    for (const tinyxml2::XMLElement* e = doc.FirstChildElement("BufferMap"); e; e = e->NextSiblingElement("BufferMap")) {
        const char* algo = e->Attribute("Algo");
        if (!driverParam || !algo) return e;
        int m = AlgoMatches(algo, *driverParam);
        if (m < 0) {
            if (log) log->Log(2, "Velbin: BufferMap Algo \"%s\" cannot be read", algo);
            return nullptr;
        }
        if (m) return e;
    }
    return nullptr;
}

int OpenStorageFile(ILogBase* log, const char* folder) {
    if (!folder || !*folder) {
        if (log) log->Log(2, "Velbin: no buffer folder");
        return -1;
    }
    // Make the folder and its parents.
    std::string path(folder);
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
                if (log) log->Log(2, "Velbin: cannot create buffer folder %s: %s", part.c_str(), strerror(errno));
                return -1;
            }
        }
    int fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // File systems without unnamed files: a named one, unlinked at once.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = path + "/velbin-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".bin";
        fd = open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            unlink(name.c_str());
            return fd;
        }
        if (errno != EEXIST) break;
    }
    if (log) log->Log(2, "Velbin: cannot create storage in %s: %s", folder, strerror(errno));
    return -1;
}

int Create(ILogBase* log, const char* folder, std::vector<Region> regions, void** handle) {
    if (!handle) return -1;
    auto s = std::make_unique<Storage>();
    uint64_t offset = 0;
    for (Region& r : regions) {
        uint64_t bytes = r.end - r.start;  // + 1 below, guarded against the whole 2^64 range
        if (bytes >= kMaxFileBytes || offset + bytes + 1 > kMaxFileBytes) {
            if (log) log->Log(2, "Velbin: buffer larger than 0x%llX bytes", (unsigned long long)kMaxFileBytes);
            return -1;
        }
        r.fileOffset = offset;
        offset += (bytes + 1 + kPage - 1) / kPage * kPage;
    }
    s->fileBytes = offset;
    s->lastAddress = regions.empty() ? 0 : regions.back().end;
    s->regions = std::move(regions);
    if (s->fileBytes) {
        s->fd = OpenStorageFile(log, folder);
        if (s->fd < 0) return -1;
        if (ftruncate(s->fd, off_t(s->fileBytes)) != 0) {
            if (log) log->Log(2, "Velbin: cannot size storage to 0x%llX bytes: %s",
                              (unsigned long long)s->fileBytes, strerror(errno));
            return -1;
        }
        void* m = mmap(nullptr, s->fileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, s->fd, 0);
        if (m == MAP_FAILED) {
            if (log) log->Log(2, "Velbin: cannot map storage: %s", strerror(errno));
            return -1;
        }
        s->map = static_cast<uint8_t*>(m);
        uint64_t pageCount = s->fileBytes / kPage;
        s->pages.reset(new (std::nothrow) std::atomic<uint8_t>[pageCount]);
        if (!s->pages) {
            if (log) log->Log(2, "Velbin: no memory for the page map");
            return -1;
        }
        for (uint64_t i = 0; i < pageCount; ++i) s->pages[i].store(PAGE_UNWRITTEN, std::memory_order_relaxed);
    }
    *handle = s.release();
    return 0;
}

// Writes bytes at a file offset through the descriptor. The kernel copies them into the
// page cache without faulting the mapped pages in first, which on a fresh file is several
// times faster than a copy through the mapping; the mapping shares those pages.
bool PutBytes(Storage& s, uint64_t off, const uint8_t* src, uint64_t k) {
    while (k > 0) {
        ssize_t n = pwrite(s.fd, src, size_t(k), off_t(off));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += uint64_t(n);
        src += n;
        k -= uint64_t(n);
    }
    return true;
}

// Makes page `p` writable: reserves its blocks and fills it with `fill` the first time.
// `whole`, when given, holds bytes for the whole page: they are written instead of the fill
// and *wrote says so.
bool PreparePage(Storage& s, uint64_t p, uint8_t fill, const uint8_t* whole = nullptr, bool* wrote = nullptr) {
    std::atomic<uint8_t>& state = s.pages[p];
    for (int spin = 0; spin < 10'000'000; ++spin) {
        uint8_t st = state.load(std::memory_order_acquire);
        if (st == PAGE_WRITTEN) return true;
        if (st == PAGE_UNWRITTEN &&
            state.compare_exchange_strong(st, PAGE_PREPARING, std::memory_order_acquire)) {
            // Reserve the blocks of a page that is written in part: a write into a hole of a
            // full disk would fault. A page written whole needs no reservation: the write
            // itself reports a full disk.
            int r = whole ? 0 : posix_fallocate(s.fd, off_t(p * kPage), off_t(kPage));
            if (r != 0 && r != EOPNOTSUPP && r != EINVAL) {
                state.store(PAGE_UNWRITTEN, std::memory_order_release);
                return false;
            }
            bool ok = true;
            if (whole) {
                ok = PutBytes(s, p * kPage, whole, kPage);
                if (ok && wrote) *wrote = true;
            } else if (fill) {
                thread_local std::vector<uint8_t> fillPage;
                if (fillPage.size() != kPage || fillPage[0] != fill) fillPage.assign(kPage, fill);
                ok = PutBytes(s, p * kPage, fillPage.data(), kPage);
            }
            state.store(ok ? PAGE_WRITTEN : PAGE_UNWRITTEN, std::memory_order_release);
            return ok;
        }
        // Another thread prepares this page (a memset of one page): wait for it.
        std::this_thread::yield();
    }
    return false;
}

bool IsUniform(const uint8_t* p, uint64_t n, uint8_t value) {
    return n == 0 || (p[0] == value && memcmp(p, p + 1, n - 1) == 0);
}

// Index of the first region whose end is at or above `address`.
size_t FirstRegionFrom(const Storage& s, uint64_t address) {
    size_t lo = 0, hi = s.regions.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (s.regions[mid].end < address) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// Calls fn(region, fileOffset, bufferOffset, n) for each piece of [address, address +
// length) inside a region, split at page boundaries; false as soon as fn says so.
template <class Fn>
bool ForEachPiece(const Storage& s, uint64_t address, uint64_t length, Fn fn) {
    uint64_t last = address + length - 1;
    for (size_t i = FirstRegionFrom(s, address); i < s.regions.size(); ++i) {
        const Region& r = s.regions[i];
        if (r.start > last) break;
        uint64_t a = address > r.start ? address : r.start;
        uint64_t b = last < r.end ? last : r.end;
        while (a <= b) {
            uint64_t off = r.fileOffset + (a - r.start);
            uint64_t n = kPage - off % kPage;
            if (n > b - a + 1) n = b - a + 1;
            if (!fn(r, off, a - address, n)) return false;
            a += n;
            if (a == 0) break;  // wrapped past the top of the address space
        }
    }
    return true;
}

// Bytes of the request up to the last address of the storage. Inclusive ends throughout:
// a region may end at the top of the address space, where end + 1 would wrap to 0.
uint64_t Covered(const Storage& s, uint64_t address, uint32_t length) {
    if (s.regions.empty() || length == 0 || address > s.lastAddress) return 0;
    const uint64_t after = s.lastAddress - address;  // bytes after the first one
    return after < uint64_t(length) - 1 ? after + 1 : length;
}

// Fills name, start and end of either region record; the region, or null for a bad index.
template <class Info>
const Region* Describe(const Storage* s, int index, Info* info) {
    if (!s || !info || index < 0 || size_t(index) >= s->regions.size()) return nullptr;
    const Region& r = s->regions[size_t(index)];
    memset(info->name, 0, sizeof info->name);
    memcpy(info->name, r.name.data(), r.name.size());
    info->start = r.start;
    info->end = r.end;
    return &r;
}

}  // namespace

#ifdef VELBIN_TEST_ABI_VERSION
VELBIN_EXPORT uint32_t VelbinAbiVersion() { return VELBIN_TEST_ABI_VERSION; }
#else
VELBIN_EXPORT uint32_t VelbinAbiVersion() { return VELBIN_ABI_VERSION; }
#endif

VELBIN_EXPORT int CreateBufferAlone(ILogBase* log, const char* folder, uint64_t size, uint8_t fill, void** handle) {
    std::vector<Region> regions;
    if (size) regions.push_back(Region{"Buffer", 0, size - 1, fill, 0});
    return Create(log, folder, std::move(regions), handle);
}

VELBIN_EXPORT int CreateBufferWithXML(ILogBase* log, const char* folder, const char* configText, uint8_t fill,
                                      void** handle) {
    tinyxml2::XMLDocument doc;
    doc.Parse(configText ? configText : "");
    if (doc.Error()) {
        if (log) log->Log(2, "Velbin: configuration text is not XML: %s", doc.ErrorName());
        return -2;
    }
    const tinyxml2::XMLElement* map = FindBufferMap(log, doc, nullptr);
    std::vector<Region> regions;
    if (!map) {
        if (log) log->Log(2, "Velbin: configuration text has no BufferMap");
        return -2;
    }
    if (!ParseRegions(log, map, fill, regions)) return -2;
    return Create(log, folder, std::move(regions), handle);
}

VELBIN_EXPORT int CheckXMLInvalid(ILogBase* log, const char* xmlPath) {
    // Many chips have no description at all: that is not worth a line.
    if (!xmlPath || access(xmlPath, F_OK) != 0) return -1;
    tinyxml2::XMLDocument doc;
    if (doc.LoadFile(xmlPath) != tinyxml2::XML_SUCCESS) {
        if (log) log->Log(1, "Velbin: cannot read buffer description %s: %s", xmlPath, doc.ErrorName());
        return -1;
    }
    const tinyxml2::XMLElement* map = FindBufferMap(log, doc, nullptr);
    std::vector<Region> regions;
    if (!map) return -2;  // a driver description without a buffer map: quietly unusable
    return ParseRegions(log, map, 0, regions) ? 0 : -2;
}

VELBIN_EXPORT int CreateBuffer(ILogBase* log, const char* folder, const VelbinXmlSetup* setup, void** handle) {
    if (!setup) return -1;
    char path[kVelbinPathBytes];
    memcpy(path, setup->xmlPath, sizeof path);
    path[sizeof path - 1] = 0;
    tinyxml2::XMLDocument doc;
    if (doc.LoadFile(path) != tinyxml2::XML_SUCCESS) {
        if (log) log->Log(2, "Velbin: cannot read buffer description %s", path);
        return -1;
    }
    const tinyxml2::XMLElement* map = FindBufferMap(log, doc, &setup->driverParam);
    if (!map) {
        if (log) log->Log(2, "Velbin: %s has no BufferMap for driver parameter 0x%X", path, setup->driverParam);
        return -2;
    }
    std::vector<Region> regions;
    if (!ParseRegions(log, map, setup->fill, regions)) return -2;
    return Create(log, folder, std::move(regions), handle);
}

VELBIN_EXPORT int DeleteBuffer(void** handle) {
    if (!handle) return 0;
    delete Get(handle);
    *handle = nullptr;
    return 0;
}

VELBIN_EXPORT int ReadBuffer(void** handle, uint64_t address, uint8_t* dest, uint32_t length) {
    Storage* s = Get(handle);
    if (!s || !dest) return 0;
    uint64_t n = Covered(*s, address, length);
    if (n == 0) return 0;
    ForEachPiece(*s, address, n, [&](const Region& r, uint64_t off, uint64_t at, uint64_t k) {
        if (s->pages[off / kPage].load(std::memory_order_acquire) == PAGE_WRITTEN) memcpy(dest + at, s->map + off, k);
        else memset(dest + at, r.fill, k);
        return true;
    });
    return int(n);
}

VELBIN_EXPORT int LendBuffer(void** handle, uint64_t address, uint32_t length, const uint8_t** bytes) {
    if (bytes) *bytes = nullptr;
    Storage* s = Get(handle);
    if (!s || !bytes || !s->map || Covered(*s, address, length) != length) return 0;
    const size_t i = FirstRegionFrom(*s, address);
    if (i >= s->regions.size()) return 0;
    const Region& r = s->regions[i];
    const uint64_t last = address + (length - 1);  // no wrap: Covered kept it below the end
    if (address < r.start || last > r.end) return 0;  // a gap, or more than one region
    const uint64_t off = r.fileOffset + (address - r.start);
    for (uint64_t p = off / kPage; p <= (off + (length - 1)) / kPage; ++p)
        if (s->pages[p].load(std::memory_order_acquire) != PAGE_WRITTEN) return 0;
    *bytes = s->map + off;
    return int(length);
}

VELBIN_EXPORT int WriteBuffer(void** handle, uint64_t address, const uint8_t* src, uint32_t length) {
    Storage* s = Get(handle);
    if (!s || !src) return 0;
    uint64_t n = Covered(*s, address, length);
    if (n == 0) return 0;
    // Page by page: a call per 64 KiB page copies faster here than one call for a run of
    // pages (measured on ext4 storage; larger writes copied at a fraction of the speed).
    bool ok = ForEachPiece(*s, address, n, [&](const Region& r, uint64_t off, uint64_t at, uint64_t k) {
        uint64_t p = off / kPage;
        // Fill bytes into a page that was never written change nothing (a reset).
        if (s->pages[p].load(std::memory_order_acquire) != PAGE_WRITTEN && IsUniform(src + at, k, r.fill))
            return true;
        bool wrote = false;
        if (!PreparePage(*s, p, r.fill, k == kPage ? src + at : nullptr, &wrote)) return false;
        return wrote || PutBytes(*s, off, src + at, k);
    });
    return ok ? int(n) : -1;
}

VELBIN_EXPORT int GetBufferCnt(void** handle) {
    Storage* s = Get(handle);
    return s ? int(s->regions.size()) : -1;
}

VELBIN_EXPORT int GetBufferInfo(void** handle, int index, VelbinRegionInfo* info) {
    return Describe(Get(handle), index, info) ? 0 : -1;
}

#ifndef VELBIN_TEST_WITHOUT_INFO_EXT
VELBIN_EXPORT int GetBufferInfoExt(void** handle, int index, VelbinRegionInfoExt* info) {
    const Region* r = Describe(Get(handle), index, info);
    if (!r) return -1;
    info->fill = r->fill;
    return 0;
}
#endif

VELBIN_EXPORT int ShowBufferEditor(void** handle) { return -1; }

VELBIN_EXPORT int SerialBufferInfo(void** handle, char* text, int size) {
    Storage* s = Get(handle);
    if (!s || !text || size < 0) return -1;
    // The map as the earlier writer laid it out: two-space indent, " />" closing.
    auto escaped = [](const std::string& v) {
        std::string out;
        for (char c : v) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c; break;
            }
        }
        return out;
    };
    std::string xml = s->regions.empty() ? "<BufferMap />\n" : "<BufferMap>\n";
    for (const Region& r : s->regions) {
        char num[96];
        snprintf(num, sizeof num, "\" Start=\"0x%llX\" End=\"0x%llX\" Fill=\"0x%02X\" />\n",
                 (unsigned long long)r.start, (unsigned long long)r.end, r.fill);
        xml += "  <Region Name=\"" + escaped(r.name) + num;
    }
    if (!s->regions.empty()) xml += "</BufferMap>\n";
    size_t n = xml.size();
#ifdef VELBIN_TEST_HOOKS
    VelbinTestRecordSerialSize(size);
#endif
    if (n + 1 > size_t(size)) return -2;
    memcpy(text, xml.c_str(), n + 1);
    return 0;
}

VELBIN_EXPORT int SaveDataToFIZone(void** handle, const char* regionName, const char* path) { return -1; }
