#include "project/imports/FileImport.h"
#include "foundation/CrashDump.h"
#include "project/ProjTagReaders.h"
#include "project/KeptSNConfig.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include <json/value.h>

#include "foundation/Checksum.h"
#include "foundation/GlbSetting.h"
#include "foundation/HtmlLogWriter.h"
#include "foundation/RemoteSink.h"
#include "foundation/Serial.h"
#include "platform/Files.h"
#include "platform/Prompt.h"
#include "project/ChipDb.h"
#include "foundation/JsonText.h"
#include "project/ProjInfo.h"
#include "project/ReportProjectInfo.h"
#include "project/StdMesCfg.h"

namespace {

// The unread bytes of a stream as a byte string.
std::string Unread(const CSerial& s) {
    const uint8_t* p = s.GetBuffer();
    return p ? std::string(reinterpret_cast<const char*>(p), s.GetLength()) : std::string();
}

// The path of an extracted chip file: "<process temp folder>/<prefix><name>". Names come
// from the project, so only a plain base name is accepted; empty: the chip has no such file.
int ChipFilePath(CProjInfo& proj, const CString& prefix, const CString& name, int kind) {
    if (name.IsEmpty()) return 0;
    if (!fsx::IsPlainBaseName(name.view())) {
        proj.Log(LOG_ERROR, "Chip File Name Refused, It Must Be A Plain File Name: %s", name.GetString());
        return -38;
    }
    proj.m_ChipFiles.SetFile(CString(fsx::Join(fsx::ProcessTempFolder(), (prefix + name).str())), kind);
    return 0;
}

}  // namespace

int ReadBuffCfgTag(std::FILE* file, CProjInfo& proj) {
    TagEntry entry;
    if (proj.m_Reader.FindTag(TAG_BUFFCFG, entry) < 0) return 0;
    CSerial stream;
    int r = proj.m_Reader.GetTagData(entry, file, stream);
    if (r != 0) return r;
    CString text;
    try {
        stream >> text;
    } catch (CNVException&) {
        return -38;
    }
    proj.m_Buffer.SetConfigText(text);
    return 0;
}

int ReadChipDataTag(std::FILE* file, CProjInfo& proj, int lookup) {
    TagEntry entry;
    if (proj.m_Reader.FindTag(TAG_CHIPDATA, entry) < 0) return -12;
    CSerial stream;
    int r = proj.m_Reader.GetTagData(entry, file, stream);
    if (r != 0) return r;
    try {
        proj.m_ChipData.Deserialize(stream);
    } catch (CNVException&) {
        proj.Log(LOG_ERROR, "%s", "Read Chip Data From Project Failed");
        return -38;
    }
    ChipInfo& chip = proj.m_ChipData.m_ChipInfo;
    ChipInfo::LogSelected(chip, proj.m_Logger);

    // The files the project carries are extracted into the private temporary folder.
    proj.m_ChipFiles.SetFile(CString(fsx::Join(fsx::ProcessTempFolder(), "burn.app")), CHIPFILE_APP);
    const CString prefix = proj.m_strProjName + "_";
    if ((r = ChipFilePath(proj, prefix, chip.strAlgoFile, CHIPFILE_DRIVER)) != 0) return r;
    if ((r = ChipFilePath(proj, prefix, chip.strFPGAFile, CHIPFILE_FPGA)) != 0) return r;
    if ((r = ChipFilePath(proj, prefix, chip.strFPGAFileG8, CHIPFILE_FPGA_G8)) != 0) return r;

    if ((r = proj.SetBufferPaths()) != 0) return r;
    if ((r = proj.m_Buffer.Init(chip.GetBuffSize())) != 0) return r;
    if (proj.m_Services.pSN) proj.m_Services.pSN->SetChipName(chip.strChipName);

    if (lookup) {
        StdMesCfg cfg;
        cfg.Load();
        ChipInfo found;
        if (GetChipInfo(cfg, chip.strChipName, chip.strAdapter, found, &proj.m_Logger) != 0) return -1;
        chip.nSectorSize = found.nSectorSize;
        proj.Log(LOG_NORMAL, "SetSectorSize: 0x%X", unsigned(chip.nSectorSize));
    }
    return 0;
}

namespace {

// The BUFF copy runs in three parts: this thread reads the block, a writer thread puts the
// chunks into the chip data buffer and a checksum thread runs the CRC over them, so that
// reading, storing and the CRC overlap (the CRC costs as much as the read and the store
// together). They share a ring of 32 KiB transfer buffers in one piece of memory: the
// reader fills as many free buffers as lie one after another (at most kReadSlots) with one
// read, the writer stores runs of full buffers with consecutive addresses with one write,
// and a buffer is free again once both the writer and the checksum thread are past it.
// Each side only ever waits for another's next step. The ring is large against the batch
// so that no side runs dry while another is being woken, which is slow on a virtual
// machine.
class BuffWriter {
public:
    static constexpr int kSlots = 128;     // 4 MiB in all
    static constexpr int kReadSlots = 16;  // 512 KiB per read at most
    // Each side sleeps until another has moved this many buffers, so that the threads wake
    // each other once per batch and not once per buffer.
    static constexpr int kBatch = 32;

    explicit BuffWriter(IDataBuffer& buffer) : m_buffer(buffer) {}
    ~BuffWriter() { Finish(); }

    bool Start() {
        m_ring.reset(new (std::nothrow) uint8_t[size_t(kSlots) * kBuffTransferSize]);
        if (!m_ring) return false;
        try {
            m_writer = std::thread([this] { PrepareThreadForCrashDump(); RunWriter(); });
            m_summer = std::thread([this] { PrepareThreadForCrashDump(); RunSummer(); });
        } catch (const std::system_error&) {
            Finish();
            return false;
        }
        return true;
    }
    // The next free transfer buffer and, in `free`, how many free ones follow it in memory
    // (itself included, kReadSlots at most); null once a write failed.
    uint8_t* NextSpan(int& free) {
        std::unique_lock<std::mutex> lock(m_lock);
        if (InRing() == kSlots) {
            m_fillWaits = true;
            m_canFill.wait(lock, [this] { return m_failed || InRing() <= kSlots - kBatch; });
            m_fillWaits = false;
        }
        if (m_failed) return nullptr;
        const int used = InRing();
        const int tail = int(m_produced % kSlots);
        free = std::min({kSlots - used, kSlots - tail, kReadSlots});
        return Data(tail);
    }
    // Hands the next buffer of the span over: n bytes for address.
    void Push(uint64_t address, uint32_t n) {
        std::lock_guard<std::mutex> lock(m_lock);
        Slot& slot = m_slots[m_produced % kSlots];
        slot.address = address;
        slot.length = n;
        ++m_produced;
        if (m_produced - m_written == kBatch) m_canWrite.notify_one();
        if (m_produced - m_summed == kBatch) m_canSum.notify_one();
    }
    // Waits for the writes and the CRC of the buffers handed over; false when a write wrote
    // another count.
    bool Finish() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_closed = true;
            m_canWrite.notify_one();
            m_canSum.notify_one();
        }
        if (m_writer.joinable()) m_writer.join();
        if (m_summer.joinable()) m_summer.join();
        return !m_failed;
    }
    // The CRC-32 of every byte handed over, once Finish returned.
    uint32_t Crc() { return Crc32Result(Crc32Final(m_crc)); }

private:
    struct Slot {
        uint64_t address = 0;
        uint32_t length = 0;
    };

    uint8_t* Data(int slot) { return m_ring.get() + size_t(slot) * kBuffTransferSize; }
    // Buffers handed over that the writer or the checksum thread still needs.
    int InRing() const { return int(m_produced - std::min(m_written, m_summed)); }
    // After a consumer moved on: wakes the reader when room came free.
    void Moved() {
        if (m_fillWaits && InRing() <= kSlots - kBatch) m_canFill.notify_one();
    }

    void RunWriter() {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_canWrite.wait(lock, [this] { return m_produced - m_written >= uint64_t(kBatch) || m_closed; });
            if (m_produced == m_written) return;  // closed and drained
            // The run of buffers that one write can take: next to each other in the ring,
            // each full, their addresses following on.
            const int head = int(m_written % kSlots);
            const int ready = int(m_produced - m_written);
            const Slot first = m_slots[head];
            int run = 1;
            uint64_t bytes = first.length;
            while (run < ready && head + run < kSlots && m_slots[head + run - 1].length == kBuffTransferSize &&
                   m_slots[head + run].address == first.address + bytes) {
                bytes += m_slots[head + run].length;
                ++run;
            }
            uint8_t* data = Data(head);
            lock.unlock();
            const bool ok = m_buffer.Write(first.address, data, bytes) == int64_t(bytes);
            lock.lock();
            m_written += uint64_t(run);
            if (!ok) {
                m_failed = true;
                m_canFill.notify_one();
                return;
            }
            Moved();
        }
    }

    void RunSummer() {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_canSum.wait(lock, [this] { return m_produced - m_summed >= uint64_t(kBatch) || m_closed; });
            if (m_produced == m_summed) return;  // closed and drained
            const uint64_t from = m_summed, to = m_produced;
            lock.unlock();
            // The buffers from..to stay as they are until this thread moves past them.
            for (uint64_t i = from; i < to; ++i) {
                const int slot = int(i % kSlots);
                Crc32Update(m_crc, Data(slot), m_slots[slot].length);
            }
            lock.lock();
            m_summed = to;
            Moved();
        }
    }

    IDataBuffer& m_buffer;
    std::unique_ptr<uint8_t[]> m_ring;
    Slot m_slots[kSlots];
    std::mutex m_lock;
    std::condition_variable m_canFill, m_canWrite, m_canSum;
    // Buffers handed over, stored and summed since the start.
    uint64_t m_produced = 0, m_written = 0, m_summed = 0;
    bool m_closed = false, m_failed = false, m_fillWaits = false;
    Crc32Context m_crc;   // the checksum thread's
    std::thread m_writer, m_summer;
};

// Whether the CRC-32 of every byte of the block, gaps between regions included, is the
// entry's CRC.
bool WholeBlockCrcIs(std::FILE* file, const TagEntry& entry) {
    if (fseeko(file, off_t(entry.nOffset), SEEK_SET) != 0) return false;
    std::vector<uint8_t> chunk(kBuffTransferSize);
    Crc32Context crc;
    for (uint32_t left = entry.nLength; left > 0;) {
        const size_t n = std::min<uint32_t>(left, kBuffTransferSize);
        if (fread(chunk.data(), 1, n, file) != n) return false;
        Crc32Update(crc, chunk.data(), n);
        left -= uint32_t(n);
    }
    return Crc32Result(Crc32Final(crc)) == entry.nCRC;
}

}  // namespace

int ReadBufferDataTag(std::FILE* file, CProjInfo& proj) {
    TagEntry entry;
    if (proj.m_Reader.FindTag(TAG_BUFF, entry) < 0) return -12;
    BuffWriter writer(proj.m_Buffer);
    if (!writer.Start()) return -13;
    const uint64_t blockStart = entry.nOffset;
    const uint64_t blockEnd = blockStart + entry.nLength;
    if (fseeko(file, off_t(blockStart), SEEK_SET) != 0) return -15;

    std::vector<BufferRegionInfo> regions;
    proj.m_Buffer.GetBufferInfoList(regions);
    const bool sequential = proj.m_Buffer.GetSize() > entry.nLength;

    int result = 0;
    uint64_t pos = blockStart;  // file position of the next read
    for (const BufferRegionInfo& region : regions) {
        if (!sequential && region.start < entry.nLength) {
            pos = blockStart + region.start;
            if (fseeko(file, off_t(pos), SEEK_SET) != 0) return -15;
        }
        // The region in 32 KiB chunks; as many chunks as there are free transfer buffers
        // in a row are read at once.
        uint64_t addr = region.start;
        bool more = true, failed = false;
        while (more && !failed) {
            int free = 0;
            uint8_t* span = writer.NextSpan(free);
            if (!span) {
                writer.Finish();
                proj.Log(LOG_ERROR, "%s", "Write Buffer Error");
                return -38;
            }
            // Bytes of the region from addr on, up to the span's size (the region may end
            // at the top address, so its length is counted from its last address).
            const uint64_t spanBytes = uint64_t(free) * kBuffTransferSize;
            const uint64_t bytes = region.end - addr < spanBytes ? region.end - addr + 1 : spanBytes;
            // Only the bytes of the block are buffer data: reading on would take the
            // following block's bytes for the buffer's.
            const uint64_t avail = pos < blockEnd ? blockEnd - pos : 0;
            const size_t want = size_t(std::min<uint64_t>(bytes, avail));
            const size_t got = want ? fread(span, 1, want, file) : 0;
            pos += got;
            uint64_t done = 0;  // bytes handed over
            while (done < bytes) {
                const uint32_t n = uint32_t(std::min<uint64_t>(bytes - done, kBuffTransferSize));
                if (done + n > got) {
                    proj.Log(LOG_ERROR,
                             "Read Data Buffer From Project Failed, BufferAddr=0x%llX,SizeToRead=0x%X,RealRead=0x%X",
                             (unsigned long long)(addr + done), n, unsigned(got > done ? got - done : 0));
                    result = -38;
                    failed = true;
                    break;
                }
                writer.Push(addr + done, n);
                done += n;
            }
            proj.m_Logger.SetProgress(uint32_t(addr + done), entry.nLength);
            more = !failed && region.end - addr >= bytes;  // bytes left after this span
            addr += bytes;
        }
    }
    if (!writer.Finish()) {
        proj.Log(LOG_ERROR, "%s", "Write Buffer Error");
        return -38;
    }
    const uint32_t computed = writer.Crc();
    // Files written before the writer left the bytes between regions out of the CRC carry
    // the CRC of the whole block: they are read all the same.
    if (!CProjReader::BuffCrcMatches(entry, computed) && !(result == 0 && !sequential && WholeBlockCrcIs(file, entry))) {
        proj.Log(LOG_ERROR, "Data Buffer Internal Checksum Compare Error, Desired:0x%08X, Really:0x%08X",
                 entry.nCRC, computed);
        result = -38;
    }
    return result;
}

int ReadOptionTag(CProjInfo& proj, std::FILE* file, int logging) {
    TagEntry entry;
    if (proj.m_Reader.FindTag(TAG_OPTION, entry) < 0) return -12;
    CSerial stream;
    int r = proj.m_Reader.GetTagData(entry, file, stream);
    if (r != 0) return r;
    try {
        proj.m_ChipOption.Deserialize(stream);
    } catch (CNVException&) {
        proj.Log(LOG_ERROR, "%s", "Read Chip Option From Project Failed");
        return -38;
    }
    if (logging) proj.m_ChipOption.FormatChecksum(proj.m_Logger);
    return 0;
}

int ReadConfigTag(std::FILE* file, CProjInfo& proj) {
    TagEntry entry;
    if (proj.m_Reader.FindTag(TAG_CONFIG, entry) < 0) return -12;
    CSerial stream;
    int r = proj.m_Reader.GetTagData(entry, file, stream);
    if (r != 0) return r;
    if (stream.GetLength() == CChipSpcBuff::kSize) proj.m_SpcBuff.Store(stream.GetBuffer());
    else proj.m_SpcBuff.m_bPresent = 1;
    return 0;
}

int ApplyBufferPatches(CProjInfo& proj, CSerial& stream) {
    try {
        uint32_t count = 0;
        stream >> count;
        std::vector<uint8_t> bytes;
        for (uint32_t i = 0; i < count; ++i) {
            uint64_t address = 0;
            uint32_t length = 0;
            stream >> address >> length;
            if (length > 256 || stream.GetLength() < length) return -1;
            bytes.resize(length);
            stream.SerialOutBuff(length, bytes.data());
            proj.m_Buffer.Write(address, bytes.data(), length);
        }
    } catch (CNVException&) {
        return -1;
    }
    return 0;
}

void LogNandImports(CProjInfo& proj, const char* json) {
    Json::Value root;
    if (!jsontext::Parse(json, root) || !root.isObject()) {
        proj.Log(LOG_NORMAL, "%s", "Parse File Imported Information Failed");
        return;
    }
    proj.Log(LOG_NORMAL, "%s", "===========NAND Imported File Information============");
    proj.Log(LOG_NORMAL, "NAND Platform: %s", jsontext::AsText(root["Platform"]).c_str());
    const Json::Value& files = root["NandFileImports"];
    if (files.isArray()) {
        int i = 1;
        for (const Json::Value& f : files) {
            if (!f.isObject()) continue;
            proj.Log(LOG_NORMAL, "File[%d] %-18s, Path:%s", i++, jsontext::AsText(f["FileAttr"]).c_str(),
                     jsontext::AsText(f["FileName"]).c_str());
        }
    }
    proj.Log(LOG_NORMAL, "%s", "=====================================================");
}

// A driver timing or voltage record of another version is not understood. Loading the
// project without it would let the programmer run its driver's defaults in place of the
// times and voltages the project was made with, so the load fails. A short stream throws.
static int ReadDrvRecord(CProjInfo& p, CChipDrvEntries& record, CSerial& stream, const char* name) {
    uint32_t found = 0;
    if (stream.GetLength() >= sizeof(found)) std::memcpy(&found, stream.GetBuffer(), sizeof(found));
    if (record.Deserialize(stream) == 1) return 0;
    p.Log(LOG_ERROR, "%s Version=%u Not Support, Expected %u: The Project's Driver Settings Cannot Be Applied", name,
          unsigned(found), unsigned(record.Version()));
    return -38;
}

// ---------------------------------------------------------------------------------------

int CProjTagReaders::ReadTag(uint8_t tag, std::FILE* file, const TagEntry& entry) {
    CProjInfo& p = m_proj;
    switch (tag) {
    case TAG_ALOGFILE: case TAG_FPGAFILE: case TAG_APPFILE: case TAG_FPGAFILEG8:
        return ReadFileTag(tag, file, entry);
    case TAG_SNCFG:
        return ReadSnCfgTag(file, entry);
    case TAG_PROJINFO:
        return ReadProjInfoTag(file, entry);
    case TAG_CFGINFO:
        return ReadCfgInfoTag(file, entry);
    case TAG_CHECKSUMEXT:
        return ReadChecksumExtTag(file, entry);
    case TAG_SNCINFO:
        return ReadSncInfoTag(file, entry);
    case TAG_NANDIMPORTS:
        return ReadNandImportsTag(file);
    default:
        break;
    }

    CSerial stream;
    int r = p.m_Reader.GetTagData(entry, file, stream);
    if (r != 0) return r;
    try {
        switch (tag) {
        case TAG_ALVBUFF:
            p.m_Buffer.SetAlvData(stream);
            return 0;
        case TAG_DRVVOLTAGE:
            return ReadDrvRecord(p, p.m_DrvVoltage, stream, "DRVVOLTAGE");
        case TAG_DRVTIME:
            return ReadDrvRecord(p, p.m_DrvTime, stream, "DRVTIME");
        case TAG_SYSTEM:
            return p.m_SysCfg.Deserialize(stream) == 0 ? 0 : -38;
        case TAG_FACTORYMODE:
            return p.m_FactoryMode.Deserialize(stream, &p.m_Logger) == 0 ? 0 : -38;
        case TAG_EMMCOPTION: {
            p.m_eMMCOption = Unread(stream);
            p.m_bEMMC = 1;
            p.m_pEMMC->ReadOptionTag(stream);
            // The driver finds the options' partition sum in the last two configuration bytes.
            const uint16_t sum = p.m_pEMMC->PartitionSum();
            p.m_SpcBuff.m_block[kDrvConfigBlockSize - 2] = uint8_t(sum);
            p.m_SpcBuff.m_block[kDrvConfigBlockSize - 1] = uint8_t(sum >> 8);
            return 0;
        }
        case TAG_SECURE:
            return p.m_SecurityCfg.ReadSecureTag(stream);
        case TAG_EXTCSD:
            p.m_ExtCSDCfg = Unread(stream);
            return p.m_pEMMC->ReadExtCSDCfgTag(stream);
        case TAG_MULTIFILESINFO:
            p.m_MultiFilesInfo = Unread(stream);
            if (p.m_pFilesInfo->ReadMultiFilesTag(stream)) p.m_pFilesInfo->ToText(p.m_Logger);
            return 0;
        case TAG_FILEINFO:
            p.m_FileInfo = Unread(stream);
            try {
                p.m_pFilesInfo->ReadFileInfoTag(stream);
                p.m_pFilesInfo->ToShortText(p.m_Logger);
            } catch (CNVException&) {
                p.Log(LOG_ERROR, "%s", "File Information Of The Project Is Damaged");
            }
            return 0;
        case TAG_CREATEPARA:
            if (p.m_CreatePara.Deserialize(stream) != 0) return -38;
            p.Log(LOG_NORMAL, "Quantity Number : %d", int(p.m_CreatePara.nQuantity));
            p.Log(LOG_NORMAL, "Function Mode : %s", p.m_CreatePara.strFuncMode.GetString());
            return 0;
        case TAG_DRVFEATURES: {
            CString text;
            stream >> text;
            p.m_DrvFeatures.SetJson(text);
            return 0;
        }
        default:
            return 0;
        }
    } catch (CNVException&) {
        p.Log(LOG_ERROR, "Tag[%d] Data Is Too Short", int(tag));
        return -38;
    }
}

int CProjTagReaders::ReadFileTag(uint8_t tag, std::FILE* file, const TagEntry& entry) {
    CProjInfo& p = m_proj;
    int kind = CHIPFILE_APP;
    switch (tag) {
    case TAG_ALOGFILE: kind = CHIPFILE_DRIVER; break;
    case TAG_FPGAFILE: kind = CHIPFILE_FPGA; break;
    case TAG_FPGAFILEG8: kind = CHIPFILE_FPGA_G8; p.m_nGang8 = 1; break;
    default: break;
    }
    CSerial stream;
    int r = p.m_Reader.GetTagData(entry, file, stream);
    if (r != 0) return r;
    const CString path = p.m_ChipFiles.GetFile(kind);
    if (path.IsEmpty()) {
        // Nothing downloads a file the chip record does not name.
        p.Log(LOG_WARNING, "Tag[%d] Carries A File The Chip Record Does Not Name, It Is Not Used", int(tag));
        return 0;
    }
    // A file that cannot be extracted is only logged (SaveTmpFile logs it and removes what a
    // failed write left): its download fails later for want of the file.
    p.m_ChipFiles.SaveTmpFile(kind, stream);
    return 0;
}

int CProjTagReaders::ReadSnCfgTag(std::FILE* file, const TagEntry& entry) {
    CProjInfo& p = m_proj;
    CSerial stream;
    int r = p.m_Reader.GetTagData(entry, file, stream);
    if (r != 0) return r;
    // The record's checksum keys the progress file of its numbering (with the project name).
    const uint32_t recordCrc = Crc32Buffer(stream.GetLength(), stream.GetBuffer());
    try {
        uint32_t kind = 0;
        if (stream.GetLength() >= sizeof(kind)) std::memcpy(&kind, stream.GetBuffer(), sizeof(kind));
        // Serial numbers of a kind no generator here makes: the chips would get others than
        // the project asks for, or none.
        if (p.m_ChipSN.Deserialize(stream) != 1) {
            p.Log(LOG_ERROR, "Project SN Config Kind=%u Is Not Known, Its Serial Numbers Cannot Be Made", unsigned(kind));
            return -38;
        }
    } catch (CNVException&) {
        p.Log(LOG_ERROR, "Tag[%d] Data Is Too Short", int(entry.nTag));
        return -38;
    }
    if (p.m_ChipSN.m_kind == SNCFG_NONE) return 0;

    GlbSetting settings;
    settings.Load();
    if (settings.SNCfgInProjectHandle == 0) {
        p.Log(LOG_ERROR, "%s", "Project Include SN Config, It Is Not Allow To Load Project Like This");
        return -38;
    }
    if (settings.SNCfgInProjectHandle == 1) {
        p.Log(LOG_WARNING, "%s", "Project Include SN Config, It Will Not Work Well When More Than One Sites Connected");
        return 0;
    }
    const ChipInfo& chip = p.m_ChipData.m_ChipInfo;
    if (!(chip.nOpCfgMask & CHIPOP_SNALLOWED)) {
        p.Log(LOG_WARNING, "%s", "工程中的驱动不支持序列号烧录，但是工程中又包含了序列号信息，请确认");
        return -38;
    }
    p.Log(LOG_WARNING, "%s", "Project Include SN Config, Save It In Outside SNC File");
    // The numbering of the project's own configuration lives in a file of its own that
    // outlives the process: a reload or a restart goes on from its break-point.
    std::string name = p.m_strProjName.str();
    for (char& c : name)
        if (c == '/' || c == '\\' || c == ':') c = '_';
    const std::string folder = fsx::Join(fsx::ProgramFolder(), "tools/sndatafile");
    fsx::MakeDirs(folder);
    const std::string path = fsx::Join(folder, name + CString::Formatted("_%08X_SNAuto.snc", recordCrc).str());
    ISNProvider* sn = p.m_Services.pSN;
    const bool resume = fsx::Exists(path);
    if (resume && sn) {
        p.Log(LOG_WARNING, "The project's serial numbers go on from %s", path.c_str());
    } else if (!sn || !sn->ConvertProjectSNCfg(p.m_ChipSN, chip.strChipName, path.c_str())) {
        if (p.m_ChipSN.m_kind == SNCFG_SNC) {
            p.Log(LOG_WARNING, "%s", "This is SNC Mode");
            return 0;
        }
        p.Log(LOG_WARNING, "%s", "Save SNC File Fail");
        return -38;
    }
    if (!resume) p.Log(LOG_WARNING, "Save SNC File Pass : %s", path.c_str());
    if (!sn->LoadSNCFile(path.c_str())) {
        p.Log(LOG_ERROR, "%s", "Load SNC File Failed");
        if (resume)
            p.Log(LOG_ERROR, "The serial-number progress file %s of this project cannot be read: the project is not loaded, "
                  "so that no number is handed out again (repair or remove the file)", path.c_str());
        return -38;
    }
    if (!sn->LoadSNGenerator()) {
        p.Log(LOG_ERROR, "%s", "Load SN Generator Failed");
        return -1;
    }
    // A generator without its control values would number the chips from whatever it
    // holds: the project does not load.
    if (!sn->SaveSNGerCtrlsValue()) {
        p.Log(LOG_ERROR, "%s", "Save SN Generator Values Failed");
        return -38;
    }
    p.Log(LOG_NORMAL, "%s", "Load SNC File Pass");
    m_bSNCfgBound = true;
    // The operator checks the configuration; without one the question is logged and the
    // configuration is used as it is.
    p.MessageBox(MB_OK | MB_ICONINFORMATION, "The serial numbers of this project come from %s. Check the serial-number configuration before programming.",
                 path.c_str());
    p.m_ChipSN.m_kind = SNCFG_NONE;
    return 0;
}

std::string KeptSNCPath(const CString& projName) {
    std::string name = projName.str();
    for (char& c : name)
        if (c == '/' || c == '\\' || c == ':') c = '_';
    return fsx::Join(fsx::Join(fsx::ProgramFolder(), "tools/sndatafile"), name + "_SNProject.snc");
}

int CProjTagReaders::ResumeKeptSNConfig() {
    CProjInfo& p = m_proj;
    ISNProvider* sn = p.m_Services.pSN;
    if (!sn || m_bSNCfgBound || p.m_ChipSN.m_kind != SNCFG_NONE) return 0;
    const std::string kept = KeptSNCPath(p.m_strProjName);
    if (!fsx::Exists(kept)) return 0;
    p.Log(LOG_WARNING, "The serial numbers saved with this project go on from %s", kept.c_str());
    // A file that cannot be read stops the load: numbering from anything else could hand
    // out a number again.
    if (!sn->LoadSNCFile(kept.c_str()) || !sn->LoadSNGenerator() || !sn->SaveSNGerCtrlsValue()) {
        p.Log(LOG_ERROR, "The serial-number configuration %s saved with this project cannot be used: the project is "
              "not loaded, so that no number is handed out again (repair or remove the file)", kept.c_str());
        return -38;
    }
    m_bSNCfgBound = true;
    return 0;
}

int CProjTagReaders::ReadProjInfoTag(std::FILE* file, const TagEntry& entry) {
    CProjInfo& p = m_proj;
    CSerial stream;
    int r = p.m_Reader.GetTagData(entry, file, stream);
    if (r != 0) return r;
    if (p.m_BuildInfo.Deserialize(stream) != 0) {
        p.Log(LOG_ERROR, "Tag[%d] Data Is Too Short", int(entry.nTag));
        return -38;
    }
    const ProjBuildInfo& b = p.m_BuildInfo;
    p.Log(LOG_NORMAL, "Project Build version : %s", b.strBuildVersion.GetString());
    p.Log(LOG_NORMAL, "Project Build time : %s", b.strBuildTime.GetString());
    p.Log(LOG_NORMAL, "Project Author : %s", b.strAuthor.GetString());
    p.Log(LOG_NORMAL, "Project Build on : %s", b.strBuildOn.GetString());
    p.Log(LOG_NORMAL, "Project Description : %s", b.strDescription.GetString());
    if (IReportProjectInfo* report = GetReportProjectInfo()) {
        report->SetLogger(&p.m_Logger);
        report->SetBuildInfo(b.strBuildVersion, b.strBuildTime, b.strAuthor, b.strBuildOn, b.strDescription);
    }
    return 0;
}

int CProjTagReaders::ReadCfgInfoTag(std::FILE* file, const TagEntry& entry) {
    CProjInfo& p = m_proj;
    CSerial stream;
    int r = p.m_Reader.GetTagData(entry, file, stream);
    if (r != 0) return r;
    const std::string text = Unread(stream);

    p.m_Logger.EnableLog(0);
    const bool mainLog = GetMainLogWriter() != nullptr;
    if (mainLog) WriteConfigInfoBegin();
    size_t start = 0;
    for (;;) {
        const size_t lf = text.find('\n', start);
        if (lf == std::string::npos) break;  // a last line without LF is dropped
        const std::string line = text.substr(start, lf + 1 - start);
        start = lf + 1;
        // The log module ends every line itself.
        const size_t end = line.find_last_not_of("\r\n");
        p.Log(LOG_NORMAL, "%s", end == std::string::npos ? "" : line.substr(0, end + 1).c_str());
        if (!line.empty() && line[0] != '*') {
            if (mainLog) WriteMainLogConfigLine(line.c_str());
            p.m_SysLog.AddLine(CString(line));
        }
    }
    if (mainLog) WriteConfigInfoEnd();
    p.m_Logger.EnableLog(1);
    return 0;
}

int CProjTagReaders::ReadChecksumExtTag(std::FILE* file, const TagEntry& entry) {
    CProjInfo& p = m_proj;
    CSerial stream;
    int r = p.m_Reader.GetTagData(entry, file, stream);
    if (r != 0) return r;
    const std::string text = Unread(stream);
    if (!p.m_ChecksumExt.ParseShowJson(text.c_str())) {
        p.Log(LOG_ERROR, "%s", "Parse Checksum Extend Information Failed");
        return -38;
    }
    p.m_ChecksumExt.json = CString(text.c_str());
    p.m_ChecksumExt.enabled = 1;
    CString shown;
    p.m_ChecksumExt.Format(shown);
    p.Log(LOG_NORMAL, "Checksum Extend Information : %s", shown.GetString());
    if (ServerRunning) {
        if (IRemoteCallbacks* remote = GetRemoteCallbacks()) {
            CString json;
            p.m_ChecksumExt.ToJson(json);
            remote->SetChecksumExt_Json(json);
        }
    }
    return 0;
}

int CProjTagReaders::ReadSncInfoTag(std::FILE* file, const TagEntry& entry) {
    CProjInfo& p = m_proj;
    if (p.m_ChipSN.m_kind != SNCFG_SNC) return 0;
    CSerial stream;
    if (p.m_Reader.GetTagData(entry, file, stream) != 0 || stream.GetLength() == 0) return -1;
    const std::string text = Unread(stream);
    Json::Value root;
    if (!jsontext::Parse(text.c_str(), root) || !root.isObject()) {
        p.Log(LOG_NORMAL, "%s", "Parse File TAG_SNCINFO Information Failed");
        return -1;
    }
    const std::string dest = jsontext::AsText(root["SelectDestPath"]);
    if (dest.empty()) {
        p.Log(LOG_NORMAL, "%s", "Parse File SncDestPath Information Failed");
        return -1;
    }
    if (!p.m_Services.pSN) {
        p.Log(LOG_ERROR, "%s", "No Serial-Number Provider For The SNC File Of The Project");
        return -1;
    }
    const int r = p.m_Services.pSN->LoadSNCForSNCMode(dest.c_str());
    if (r == 0) m_bSNCfgBound = true;
    return r;
}

int CProjTagReaders::ReadNandImportsTag(std::FILE* file) {
    CProjInfo& p = m_proj;
    // The same block for every tag 99 of the file: logged once.
    if (m_bNandImportsRead) return 0;
    m_bNandImportsRead = true;
    TagEntry entry;
    if (p.m_Reader.FindTag(TAG_NANDIMPORTS, entry) < 0 || entry.nLength == 0) return 0;
    CSerial stream;
    if (p.m_Reader.GetTagData(entry, file, stream) != 0) return 0;
    LogNandImports(p, Unread(stream).c_str());
    return 0;
}
