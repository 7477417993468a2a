/*
 * Fills a chip's data buffer from the import records and leaves matching words in the driver
 * configuration block. PrepareBuffer hands its context to Preparation, whose Run keeps a fixed
 * order: bind the parser library, apply pending properties, initialise the buffer, set up the
 * remap, then load the records one by one. File bytes pass through the remap into ctx.buffer,
 * which also tracks the range written. LoadRecord stores its settled options and that range in the
 * record, where the overlap check finds them. A failed file load ends the run.
 */
#include "project/imports/PrepareBuffer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/Files.h"
#include "platform/Ini.h"
#include "project/ExtData.h"
#include "project/imports/DataBufferRemap.h"
#include "project/imports/PluginOutput.h"
#include "project/imports/QuarnelBinding.h"

namespace {

// Lower-cases the driver's base name and swaps its last ".ko" for ext, so "ABC.KO" with ".xml"
// gives "abc.xml". A name without ".ko" comes back merely lower-cased.
std::string DriverFileWith(const ChipInfo& chip, const char* ext) {
    std::string name = fsx::BaseName(chip.strAlgoFile.str());
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(tolower(c)); });
    size_t ko = name.rfind(".ko");
    if (ko != std::string::npos) name.replace(ko, 3, ext);
    return name;
}

// Stores value least significant byte first whatever the host's byte order: 0x00012345 becomes 45
// 23 01 00. The offset counts bytes.
void PutConfigWord(CChipSpcBuff* config, uint32_t offset, uint32_t value) {
    uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = uint8_t(value >> (8 * i));
    IChipSpcBuff view(config);
    view.Write(offset, b, 4);
}

struct Fd {
    int fd;
    explicit Fd(const char* path) : fd(::open(path, O_RDONLY | O_CLOEXEC)) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Called once the parser has accepted the file. No content is read here; the open only proves that
// the file is readable. Both words follow the checks, so a failure leaves the configuration as it
// was.
int OpenPartitionFile(PrepareContext& ctx, uint32_t mode, const FileImportPara& rec) {
    int64_t size = fsx::FileSize(rec.filePath.str());
    Fd f(rec.filePath.GetString());
    if (f.fd < 0 || size < 0) {
        ctx.log->Log(2, "Parser File Failed, Open Partition File Failed");
        return -1;
    }
    PutConfigWord(ctx.config, 0, mode);
    PutConfigWord(ctx.config, 1000, uint32_t(size));
    return 0;
}

}  // namespace

bool ReadNandDataFileOnlySetting(const std::string& kestroFolder) {
    CIniFile ini;
    ini.Load(fsx::Join(kestroFolder, "sysconfig.ini"));
    return ini.GetInt("Option", "NandDataFileOnlyRecordValidLength", 0) != 0;
}

// Copies front to back, each byte going to the address equal to its file offset. *length is set
// before the copy starts, so it counts only when the result is 1.
int LoadNandDataFile(IDataBuffer* target, CLogMsg& log, const char* path, uint32_t* length) {
    Fd f(path);
    if (f.fd < 0) {
        log.Log(2, "File Open Failed: %s", path);
        log.Log(2, "Open File Failed, Please Check Whether The Path Is Valid");
        return 0;
    }
    off_t size = lseek(f.fd, 0, SEEK_END);
    *length = uint32_t(size);
    constexpr uint64_t kPiece = 0x10000000;
    std::vector<uint8_t> piece(size_t(std::min<uint64_t>(uint64_t(size), 1 << 20)));
    for (uint64_t at = 0; at < uint64_t(size);) {
        // Pieces of at most 256 MiB, read through a smaller staging buffer.
        uint64_t end = std::min<uint64_t>(uint64_t(size), at + kPiece);
        for (; at < end;) {
            uint32_t want = uint32_t(std::min<uint64_t>(end - at, piece.size()));
            ssize_t got = pread(f.fd, piece.data(), want, off_t(at));
            if (got != ssize_t(want)) {
                log.Log(2, "Read Partition File Failed, BytesToRead=%d, BytesRead=%d", int(want), int(got));
                return 0;
            }
            int64_t wrote = target->Write(at, piece.data(), want);
            if (wrote != int64_t(want)) {
                log.Log(2, "Save Partition Data To Buffer Failed,Offset=0x%llX,BytesToWrite=%d, BytesWrite=%d",
                        (unsigned long long)at, int(want), int(wrote));
                return 0;
            }
            at += want;
        }
    }
    return 1;
}

// Works from the end of the file towards its start, so the closing run of 0xFF bytes can be
// counted during the copy. Those bytes still reach the buffer; they are only left out of *length,
// which is set on success alone.
int LoadNandDataFileWithLength(IDataBuffer* target, CLogMsg& log, const char* path, uint32_t* length) {
    Fd f(path);
    if (f.fd < 0) {
        log.Log(2, "Open Partition File Failed, Please Check Whether The Path Is Valid");
        return 0;
    }
    uint64_t size = uint64_t(lseek(f.fd, 0, SEEK_END));
    constexpr uint64_t kPiece = 0x35000;
    std::vector<uint8_t> piece(kPiece);
    uint64_t trailingFF = 0;
    bool allFF = true;
    for (uint64_t end = size; end > 0;) {
        // The last pass takes what remains at the front: a file of 0x40000 bytes is read as
        // [0xB000, 0x40000), then [0, 0xB000).
        uint64_t at = end > kPiece ? end - kPiece : 0;
        uint32_t want = uint32_t(end - at);
        ssize_t got = pread(f.fd, piece.data(), want, off_t(at));
        if (got != ssize_t(want)) {
            log.Log(2, "Read Partition File Failed, BytesToRead=%d, BytesRead=%d", int(want), int(got));
            return 0;
        }
        int64_t wrote = target->Write(at, piece.data(), want);
        if (wrote != int64_t(want)) {
            log.Log(2, "Save Partition Data To Buffer Failed,Offset=0x%llX,BytesToWrite=%d, BytesWrite=%d",
                    (unsigned long long)at, int(want), int(wrote));
            return 0;
        }
        for (uint32_t i = want; allFF && i > 0; --i) {
            if (piece[i - 1] == 0xFF)
                ++trailingFF;
            else
                allFF = false;
        }
        end = at;
    }
    // With 0x100 bytes of 0xFF closing a 0x40000-byte file this gives 0x3FF00; a file of nothing
    // but 0xFF gives 0.
    uint32_t valid = uint32_t(size - trailingFF);
    log.Log(0, "File Valid Length:0x%X, Real Length:0x%X", valid, uint32_t(size));
    *length = valid;
    return 1;
}

// Compares each pair once and stops at the first overlap. Ranges are half open, so [0, 0x100) and
// [0x100, 0x200) do not meet.
int CheckFileOverlap(const FileImportParaSet& set, CLogMsg& log) {
    const auto& r = set.records;
    for (size_t a = 0; a < r.size(); ++a)
        for (size_t b = a + 1; b < r.size(); ++b)
            if (r[b].loadedStart < r[a].loadedEnd && r[b].loadedEnd > r[a].loadedStart) {
                log.Log(1, "The range of File%d is overlapped with File%d", int(a), int(b));
                log.Log(1, "File[%d]Range=[0x%llX,0x%llX), File[%d]Range=[0x%llX,0x%llX)", int(a + 1),
                        (unsigned long long)r[a].loadedStart, (unsigned long long)r[a].loadedEnd, int(b + 1),
                        (unsigned long long)r[b].loadedStart, (unsigned long long)r[b].loadedEnd);
                return 1;
            }
    return 0;
}

namespace {

// Member order matters: members are destroyed in reverse, so lib is unbound only after alv, out
// and remap, declared below it, are gone.
struct Preparation {
    PrepareContext& ctx;
    uint32_t flags;
    QuarnelBinding lib;  // unbound on every way out
    CDataBufferRemap remap;
    CPorjIOutput out;
    std::unique_ptr<CFileALVInfo> alv;
    ChipInfoExtSetting ext;
    bool relocation = false;
    bool nand = false;

    int LoadRecord(size_t i);
    int Run();
    // Runs for every return from Run; alv is still null when Run stopped before creating it. The
    // library has to let go of the ALV object before the unique_ptr frees it.
    ~Preparation() {
        if (alv) {
            alv->AddRecord();
            if (lib.AttachIFileALVInfo) lib.AttachIFileALVInfo(nullptr);
        }
    }
};

int Preparation::Run() {
    CLogMsg& log = *ctx.log;
    BindQuarnelDll(lib, log);  // not a reason to stop: missing functions fail later
    remap.SetInner(ctx.buffer);
    remap.SetOutput(&out);
    nand = !ctx.templateMode && ctx.chip->strChipType.CompareNoCase("NAND") == 0;

    if (ctx.pending) {
        while (!ctx.pending->empty()) {
            // The pair is copied before the erase destroys the front element. A rejected property
            // has therefore been consumed too.
            auto [name, value] = ctx.pending->front();
            ctx.pending->erase(ctx.pending->begin());
            if (int rc = ctx.imports->SetProperty(name, value, log)) {
                log.Log(2, "Config Property: %-32s Set Fail, Valued: %s", name.GetString(), value.GetString());
                return rc;
            }
        }
    }

    const uint8_t fill = (flags & kChipBlankZero) ? 0x00 : 0xFF;
    std::string xml = fsx::Join(ctx.kestroFolder, "bin/" + DriverFileWith(*ctx.chip, ".xml"));
    std::string extPath = fsx::Join(ctx.kestroFolder, "bin/" + DriverFileWith(*ctx.chip, ".extdata"));
    if (ctx.templateMode) {
        log.Log(0, "Initializing User Buffer...");
        ctx.buffer->SetXmlSetup(uint32_t(ctx.chip->nDrvParam), CString(), fill);
        extPath = ctx.extDataPath;
    } else {
        ctx.imports->clearMode = fill == 0 ? 2 : 1;
        log.Log(0, "Initializing User Buffer...BufVirgin:0x%02X", fill);
        ctx.buffer->SetXmlSetup(uint32_t(ctx.chip->nDrvParam), CString(fsx::IsFile(xml) ? xml : std::string()), fill);
    }
    ext.logger = &log;
    relocation = !extPath.empty() && ParseBufferXml(ext, extPath.c_str(), uint32_t(ctx.chip->nDrvParam)) == EXTDATA_FOUND;

    const uint64_t size = ctx.templateMode ? uint32_t(ctx.chip->GetBuffSize()) : ctx.chip->GetBuffSize();
    if (int rc = ctx.buffer->Init(size)) {
        log.Log(2, "Buffer Initialize Failed");
        return rc;
    }
    if (!ctx.templateMode) ctx.chip->SetBuffSize(ctx.buffer->GetSize());
    if (fill == 0xFF) {
        if (int rc = ctx.buffer->ResetBuffer(~uint64_t(0))) {
            log.Log(2, "Buffer Reset Failed");
            return rc;
        }
    }
    if (ctx.configure) {
        if (int rc = ctx.configure()) {
            log.Log(2, "Get ConfigData Failed");
            return rc;
        }
        log.Log(0, "Set Default Config Data");
    }
    std::vector<std::string> parsers;
    GetParserList(lib, parsers);
    if (ctx.afterParsers) ctx.afterParsers();
    remap.mapFilePath = xml;
    // Map text from the context takes precedence over the chip's own relocation. Either one
    // failing stops the run before any file is written.
    if (!ctx.dataWriteMap.empty() ? remap.LoadDataWriteMapText(ctx.dataWriteMap.c_str()) != 0
                                  : remap.SpecialRelocation(*ctx.chip) != 0) {
        log.Log(2, "Data Buffer Remap Initialize Failed");
        return -3;
    }
    // Built over the remap once that is ready, and attached before the first file so the library
    // has it during the loads.
    alv = CreateFileALVInfo(&remap);
    if (lib.AttachIFileALVInfo) lib.AttachIFileALVInfo(alv.get());

    for (size_t i = 0; i < ctx.imports->records.size(); ++i)
        if (int rc = LoadRecord(i)) return rc;
    if (!ctx.templateMode) CheckFileOverlap(*ctx.imports, log);
    return 0;
}

int Preparation::LoadRecord(size_t i) {
    CLogMsg& log = *ctx.log;
    FileImportPara& rec = ctx.imports->records[i];
    if (rec.filePath.IsEmpty()) {
        log.Log(2, "FilePath Can't Be Empty, Index=%d", rec.fileIndex);
        CheckFileOverlap(*ctx.imports, log);
        return -3;
    }
    log.Log(0, "<------------------------------------------->");
    log.Log(0, "File          :%s", rec.filePath.GetString());
    log.Log(0, "Parser        :%s", rec.parser.GetString());

    ParserFileContext pc{};
    pc.mode = rec.parser.CompareNoCase("Auto") == 0        ? QUARNEL_MODE_AUTO
              : rec.parser.CompareNoCase("AutoCheck") == 0 ? QUARNEL_MODE_AUTOCHECK
                                                           : QUARNEL_MODE_NAMED;
    if (ctx.templateMode && pc.mode == QUARNEL_MODE_AUTOCHECK) log.Log(0, "You should check whether the parser is your desired");
    if (relocation) {
        log.Log(0, "ChipInfoExt Setting:Relocation Desired Parser=%s,FileAddress=0x%llX,BufferAddress=0x%llX,LoadLength:0x%X",
                ext.desiredParser.GetString(), (unsigned long long)ext.fileAddr, (unsigned long long)ext.bufferAddr,
                uint32_t(ext.length));
        // The driver's window is adopted only when the record leaves all three values at zero; a
        // single nonzero value keeps the record's own.
        auto adopt = [&] {
            if (rec.fileAddress == 0 && rec.bufferAddress == 0 && rec.loadLength == 0) {
                rec.fileAddress = ext.fileAddr;
                rec.bufferAddress = ext.bufferAddr;
                rec.loadLength = ext.length;
            }
        };
        if (rec.parser == ext.desiredParser) {
            adopt();
            log.Log(0, "The Specified Parser Is The Same As The Desired Parser");
        } else if (pc.mode != QUARNEL_MODE_NAMED && lib.GetFileParserInfo) {
            ParserInfo found{};
            // In the auto modes the library is asked which parser fits. Its answer replaces
            // rec.parser even when it is not the desired one, but pc.mode stays as chosen, so
            // pc.parserName remains empty.
            if (lib.GetFileParserInfo(rec.filePath.GetString(), 0, &found) == 1) {
                found.name[sizeof found.name - 1] = 0;
                log.Log(0, "FindParserName:%s, DesiredParserName:%s", found.name, ext.desiredParser.GetString());
                rec.parser = found.name;
                if (rec.parser == ext.desiredParser) {
                    adopt();
                    log.Log(0, "The Auto Identified Parser Is The Same As The Desired Parser, Relocation Enable");
                }
            }
        }
    }
    if (pc.mode == QUARNEL_MODE_NAMED) snprintf(pc.parserName, sizeof pc.parserName, "%s", rec.parser.GetString());
    pc.fileAddress = rec.fileAddress;
    pc.bufferAddress = rec.bufferAddress;
    uint64_t size = remap.GetSize();
    // A zero length means the rest of the remapped buffer: size 0x1000 and address 0x400 give
    // 0xC00. An address at or beyond the end gives 0 instead of wrapping round.
    pc.loadLength = rec.loadLength ? rec.loadLength : (size > rec.bufferAddress ? size - rec.bufferAddress : 0);
    log.Log(0, "BufferAddress :0x%llX", (unsigned long long)rec.bufferAddress);
    log.Log(0, "FileAddress   :0x%llX", (unsigned long long)rec.fileAddress);
    log.Log(0, "LoadLength    :0x%X", uint32_t(rec.loadLength));

    bool swap = false;
    // 4 defers to the chip flag, 0 and 1 are explicit, and other values are refused before
    // loading.
    switch (rec.swap) {
        case 4:
            swap = (flags & kChipByteSwap) != 0;
            log.Log(0, "Swap          :Default-%s", swap ? "Byte Swap" : "No Swap");
            break;
        case 0: log.Log(0, "Swap          :No Swap"); break;
        case 1:
            log.Log(0, "Swap          :Byte Swap");
            swap = true;
            break;
        default:
            log.Log(0, "Not Support When File Parsing");
            return -3;
    }
    rec.swap = swap ? 1 : 0;
    bool word = false;
    switch (rec.wordAddress) {
        case 0:
            word = (flags & kChipWordAddress) != 0;
            log.Log(0, "WordAddress   :Default-%s", word ? "TRUE" : "FALSE");
            break;
        case 1:
            log.Log(0, "WordAddress   :TRUE");
            word = true;
            break;
        case 2: log.Log(0, "WordAddress   :FALSE"); break;
        default: break;
    }
    rec.wordAddress = word ? 1 : 0;
    pc.byteSwap = swap;
    pc.wordAddress = word;
    pc.target = &remap;
    // configView lives in this stack frame, so the pointer in pc is valid only until LoadRecord
    // returns.
    IChipSpcBuff configView(ctx.config);
    pc.config = &configView;
    pc.logger = &out;
    // Clears the range left by the previous file, so the one read back after the load covers this
    // file alone.
    ctx.buffer->ResetWrittenRange();

    const char* path = rec.filePath.GetString();
    int rc = 0;
    if (!nand) {
        rc = ParseFileGuarded(lib, pc, path, log);
    } else {
        log.Log(0, "Select Nand Chip...");
        std::string ext = fsx::Extension(rec.filePath.str());
        if (ctx.imports->partitionTableMode) {
            // Only the first record can be a CSV table. It is decoded here and written straight to
            // the remap, without the window guard.
            if (i == 0 && rec.filePath.Find(".csv", 1) > 0) {
                log.Log(0, "Parsing Nand Partition Table: CSV Format");
                rc = ReadPartitionCsv(&remap, &log, path);
            } else {
                rc = ParseFileGuarded(lib, pc, path, log);
                // Only the second record sets mode 4 and its file size; later ones leave these
                // configuration words alone.
                if (rc == 0 && i == 1) {
                    log.Log(0, "--->Using Partition Table Mode");
                    if (OpenPartitionFile(ctx, 4, rec)) return -1;
                }
            }
        } else if (ext.size() > 1 && strcasecmp(ext.c_str() + 1, "Nand") == 0) {
            rc = ParseFileGuarded(lib, pc, path, log);
            if (rc == 0) {
                log.Log(0, "--->Using NandImage File Mode");
                if (OpenPartitionFile(ctx, 3, rec)) return -1;
            }
        } else {
            log.Log(0, "--->Using Data File Only Mode");
            bool validLength = ReadNandDataFileOnlySetting(ctx.kestroFolder);
            uint32_t length = 0;
            int ok = validLength ? LoadNandDataFileWithLength(&remap, log, path, &length)
                                 : LoadNandDataFile(&remap, log, path, &length);
            // Mode 5 and the length are stored only after a complete load, so a failed one leaves
            // both words unchanged.
            if (ok) {
                PutConfigWord(ctx.config, 0, 5);
                PutConfigWord(ctx.config, 1000, length);
            } else {
                rc = -1;
            }
        }
    }
    if (rc != 0) {
        log.Log(2, "Parser File Failed, Ret=%d", rc);
        return rc;
    }
    uint64_t low = 0, high = 0;
    // The reported high address is inclusive, and the +1 makes the range half open: 0x100 to 0x1FF
    // becomes [0x100, 0x200).
    if (ctx.buffer->GetWrittenRange(low, high)) {
        rec.loadedStart = low;
        rec.loadedEnd = high + 1;
    } else {
        // Nothing was written: with the highest start and end 0, this range fails both comparisons
        // in CheckFileOverlap.
        rec.loadedStart = ~uint64_t(0);
        rec.loadedEnd = 0;
    }
    return 0;
}

}  // namespace

// Only these five pointers are required; the steps for pending, configure and afterParsers are
// skipped when unset. The destructor of p has detached and unbound the library before the caller
// gets the result.
int PrepareBuffer(PrepareContext& ctx, uint32_t chipFlags) {
    if (!ctx.buffer || !ctx.config || !ctx.imports || !ctx.chip || !ctx.log) return -3;
    Preparation p{ctx, chipFlags};
    return p.Run();
}
