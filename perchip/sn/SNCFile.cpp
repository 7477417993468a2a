// The SNC configuration file, its break-point part, the conversion of an older project's
// own configuration, the .ser export, and the two modes that apply a file (a project that
// names one, a remote client).
//
// SNC file, little-endian; texts are their bytes followed by one NUL:
//   part 1: u32 CRC1 (CRC-32 of the rest of part 1), u32 StartIndex, u32 TotalNum,
//           text chip name, text generator name, u32 n, n bytes generator configuration
//   part 2: u32 CRC2 (CRC-32 of the rest of part 2), u32 ProgramIndex, u32 m,
//           m x u32 reuse queue (front first); later bytes are ignored.
// Every write makes the whole file anew (temporary file, fsync, rename). While indexes are
// handed out, part 2 holds the end of the reserved block and no queue; a clean stop writes
// the exact ProgramIndex and queue (MultiChipSN.h).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <json/value.h>

#include "foundation/Checksum.h"
#include "foundation/RemoteSink.h"
#include "foundation/Serial.h"
#include "perchip/sn/MultiChipSN.h"
#include "platform/Files.h"
#include "platform/Prompt.h"
#include "project/ChipSN.h"
#include "foundation/JsonText.h"

namespace {

// Collects a part of the file in b. Numbers go in byte by byte with shifts, so the result does not
// depend on the machine's byte order.
struct Writer {
    std::string b;
    void U32(uint32_t v) {
        // Lowest byte first: 123456 is 0x0001E240 and goes in as 40 E2 01 00.
        for (int i = 0; i < 4; ++i) b += char(v >> (8 * i) & 0xFF);
    }
    void U64(uint64_t v) {
        for (int i = 0; i < 8; ++i) b += char(v >> (8 * i) & 0xFF);
    }
    void Text(const char* s) {
        b += s;
        // The NUL ends the text for Reader::Text, so a text that contained one itself would be
        // read back cut short.
        b += '\0';
    }
    // The part with its CRC in front.
    std::string WithCrc() const {
        // The CRC is taken over b alone, not over its own four bytes, and b stays unchanged, so
        // the call can be repeated.
        Writer w;
        w.U32(Crc32Buffer(b.size(), b.data()));
        return w.b + b;
    }
};

// Reads the same layout back from a string it refers to but does not own, so the string must
// outlive it. A failed read clears ok and moves pos to the end, where every later read fails as
// well; a caller can therefore read several fields in a row and test ok once.
struct Reader {
    const std::string& b;
    size_t pos = 0;
    bool ok = true;
    uint32_t U32() {
        // pos stays at or below b.size(), so the difference cannot wrap. Code that moves pos
        // itself has to keep to that, as LoadSNCFile does with the configuration length.
        if (b.size() - pos < 4) {
            ok = false;
            pos = b.size();
            return 0;
        }
        uint32_t v = 0;
        // The step through uint8_t matters: a plain char of 0x80 or more may be negative and would
        // spread ones over the higher bytes.
        for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(b[pos + i])) << (8 * i);
        pos += 4;
        return v;
    }
    std::string Text() {
        // Without a closing NUL the text counts as cut off, and nothing of it is returned.
        const size_t nul = b.find('\0', pos);
        if (nul == std::string::npos) {
            ok = false;
            pos = b.size();
            return {};
        }
        std::string s = b.substr(pos, nul - pos);
        pos = nul + 1;
        return s;
    }
};

// Null, empty and the literal word "Project" all mean that there is no file. A real file of
// exactly that relative name therefore cannot be used.
bool IsNoFile(const char* path) { return !path || !*path || std::strcmp(path, "Project") == 0; }

// Part 2 for a progress.
std::string BreakPoint(uint32_t programIndex, const std::deque<uint32_t>& queue) {
    // Twelve bytes plus four for each queued index. Progress 5 with the queue 3, 4 gives 20 bytes:
    // the CRC, then 5, 2, 3 and 4, with the CRC covering the last 16.
    Writer w;
    w.U32(programIndex);
    w.U32(uint32_t(queue.size()));
    for (uint32_t index : queue) w.U32(index);
    return w.WithCrc();
}

}  // namespace

bool CMultiChipSN::Batch::Commit() {
    // A second call returns the first result and leaves the depth alone; counting down twice would
    // end an enclosing batch too early.
    if (m_done) return m_result;
    m_done = true;
    // An inner batch, or one in which nothing asked for a write, succeeds without touching the
    // file. The dirty mark stays set for the outermost batch, which does the write.
    if (--m_sn.m_batchDepth > 0 || !m_sn.m_batchDirty) return m_result = true;
    m_sn.m_batchDirty = false;
    return m_result = m_sn.WriteProgressLocked();
}

// Inside a batch this notes that a write is due and reports success; whether the write works is
// known when the outermost Commit returns. Ten calls in one batch thus cost a single write.
bool CMultiChipSN::WriteProgressLocked() {
    if (!IsFileBound()) return true;
    if (m_batchDepth > 0) {
        m_batchDirty = true;
        return true;
    }
    return WriteNowLocked();
}

// Puts the end of a block of indexes into the file before indexes of that block are used. If the
// process dies, the file names an index past those handed out, so numbers may be skipped but are
// not given twice. With progress 10, block 100 and end index 1000 the file says 110; with end
// index 50 it says 50.
bool CMultiChipSN::ReserveLocked(bool forNext) {
    if (!IsFileBound()) return true;
    // With forNext the current index itself has to lie below the reserved end; otherwise an
    // existing reservation is enough.
    if (m_reserved && (!forNext || m_programIndex < m_reservedEnd)) return true;
    // Summed in 64 bits, because a progress near the 32-bit limit plus the block would wrap to a
    // small number.
    uint64_t end = std::min<uint64_t>(uint64_t(m_programIndex) + m_reserveBlock, m_endIndex);
    // The progress may already be past m_endIndex, and the file must not fall behind it.
    if (end < m_programIndex) end = m_programIndex;
    // The next index is needed even where the range leaves no room: progress 50 with end index 50
    // reserves up to 51, so that 50 lies inside the block.
    if (forNext && end <= m_programIndex) end = uint64_t(m_programIndex) + 1;
    const bool wasReserved = m_reserved;
    const uint32_t wasEnd = m_reservedEnd;
    // WriteNowLocked takes its values from these members, so they change before the write and are
    // put back if it fails. A failed call leaves the reservation as it was.
    m_reserved = true;
    m_reservedEnd = uint32_t(end);
    if (WriteNowLocked()) return true;
    m_reserved = wasReserved;
    m_reservedEnd = wasEnd;
    return false;
}

// Replaces the reserved end in the file by the exact progress and queue. It takes m_lock itself;
// the mutex is recursive, so callers that already hold it can call this too.
bool CMultiChipSN::EndReservationLocked() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!m_reserved) return true;  // the file holds the exact progress already
    m_reserved = false;
    if (!IsFileBound()) return true;
    return WriteNowLocked();
}

// Does not stop early when nothing is reserved, and does not wait for an open batch. If the file
// already matches, WriteNowLocked leaves the disk alone.
bool CMultiChipSN::SaveExactBreakPoint() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_reserved = false;
    return !IsFileBound() || WriteNowLocked();
}

bool CMultiChipSN::WriteNowLocked() {
    // While a block is reserved the file holds its end and no queue; otherwise the exact
    // progress.
    static const std::deque<uint32_t> kNone;
    // m_part1 is kept with its CRC as it stands in the file, so a progress write needs neither the
    // generator nor its configuration.
    std::string bytes = m_part1 + (m_reserved ? BreakPoint(m_reservedEnd, kNone) : BreakPoint(m_programIndex, m_reuse));
    if (bytes == m_lastWritten) return true;   // the file says so already
    if (fsx::WriteFileAtomic(m_sncPath.str(), bytes)) {
        m_lastWritten = std::move(bytes);
        return true;
    }
    // After a failure the content of the disk is not assumed. As bytes is at least 12 bytes long,
    // the empty string cannot equal it, and the next call really writes.
    m_lastWritten.clear();
    Log(LOG_ERROR, "Save File Error Name=%s, ErrMsg=%s", m_sncPath.GetString(), std::strerror(errno));
    return false;
}

// The path selects one of three actions: null or empty checks and commits the generator's values
// and leaves the binding alone, "Project" removes the binding, and anything else writes a new file
// and binds to it. Progress is written exactly here, since the reservation has been ended before.
bool CMultiChipSN::SaveSNCFile(const char* path) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    const bool toFile = !IsNoFile(path);
    // Binding the configuration to a file (or to none) stops the bound file cleanly.
    if (path && *path) EndReservationLocked();
    Writer w;
    w.U32(m_ctx.startIndex);
    w.U32(m_ctx.totalNum);
    // chipName may fill its array without a closing NUL; the extra zero byte ends the text in that
    // case.
    char chip[sizeof m_ctx.chipName + 1] = {};
    std::memcpy(chip, m_ctx.chipName, sizeof m_ctx.chipName);
    w.Text(chip);
    w.Text(m_genName);
    if (m_genName != "Disable") {
        // Runs before cfgBuffer, cfgUsed and cfgCapacity are looked at, because the lines below
        // store what is in them after this call.
        if (!SaveSNGerCtrlsValue()) {
            Log(LOG_ERROR, "%s", "Get SN config buffer failed");
            return false;
        }
        if (!m_ctx.cfgBuffer) {
            Log(LOG_ERROR, "%s", "SN config buffer is empty, Please check first");
            return false;
        }
        // A used size above the capacity would make the append below read past the buffer.
        if (m_ctx.cfgUsed > m_ctx.cfgCapacity) {
            Log(LOG_ERROR, "SN config buffer used=%d > size=%d, Please check first", int(m_ctx.cfgUsed),
                int(m_ctx.cfgCapacity));
            return false;
        }
        w.U32(m_ctx.cfgUsed);
        w.b.append(reinterpret_cast<const char*>(m_ctx.cfgBuffer), m_ctx.cfgUsed);
    } else if (toFile) {
        // A file names the generator that reads it back.
        Log(LOG_ERROR, "Save File Error Name=%s, ErrMsg=%s", path, "no SN generator selected");
        return false;
    }
    if (!toFile) {
        // Only the generator's values were committed; a file the configuration is bound to
        // stays bound ("Project" unbinds it).
        if (path && std::strcmp(path, "Project") == 0) {
            // With m_part1 emptied as well, nothing of the former file is left to be written under
            // a later binding.
            m_sncPath = "Project";
            m_part1.clear();
            m_bpOffset = 0;
        }
        return true;
    }
    const std::string part1 = w.WithCrc();
    // The members change after the write has worked, so a failure keeps the former path and part
    // 1.
    if (!fsx::WriteFileAtomic(path, part1 + BreakPoint(m_programIndex, m_reuse))) {
        Log(LOG_ERROR, "Save File Error Name=%s, ErrMsg=%s", path, std::strerror(errno));
        return false;
    }
    m_sncPath = path;
    m_part1 = part1;
    // Remembers the bytes just written, so a progress write without any change in between is
    // skipped.
    m_lastWritten = part1 + BreakPoint(m_programIndex, m_reuse);
    m_bpOffset = uint32_t(part1.size());
    return true;
}

// Without a module there is no progress to keep, and that counts as success.
bool CMultiChipSN::SaveBreakPoint() {
    if (!m_module) return true;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return WriteProgressLocked();
}

// Works in two halves: first read, check and copy everything, then Reset and take the values over.
// A new check belongs before the Reset, or a bad file would cost the configuration already loaded.
bool CMultiChipSN::LoadSNCFile(const char* path) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    EndReservationLocked();  // the file bound so far gets its exact progress first
    if (!path || !*path) {
        // An empty path unbinds and succeeds; ranges, progress and configuration keep their
        // values.
        m_sncPath.Empty();
        return true;
    }
    std::string file;
    if (!fsx::ReadFile(path, file)) {
        // ENOENT stands in when the read failed without setting errno, so the log does not report
        // "Success".
        Log(LOG_ERROR, "Read File Error Name=%s, ErrMsg=%s", path, std::strerror(errno ? errno : ENOENT));
        return false;
    }
    Log(LOG_NORMAL, "Load snc file: %s", path);
    // The whole file is checked before anything of it is taken: a file that does not hold
    // together leaves the provider as it was (its numbering never restarts from the file's
    // first index).
    const auto unreadable = [&] {
        Log(LOG_ERROR, "The SNC file %s is truncated or unreadable: nothing of it was loaded", path);
    };
    const auto fail = [&](const char* line) {
        unreadable();
        if (line) Log(LOG_ERROR, "%s", line);
        return false;
    };

    // Six reads share the one test of r.ok below; after a short file the later ones return 0 or an
    // empty text.
    Reader r{file};
    const uint32_t crc1 = r.U32();
    const uint32_t start = r.U32();
    const uint32_t total = r.U32();
    const std::string chip = r.Text();
    const std::string generator = r.Text();
    const uint32_t length = r.U32();
    // Compares the length with what remains instead of adding it to pos: a huge length cannot
    // overflow, and pos stays within the file.
    if (!r.ok || file.size() - r.pos < length) return fail("Read snc file failed");
    const size_t configAt = r.pos;
    r.pos += length;
    // The CRC covers part 1 without its first four bytes. Chip "AB", generator "SNStep" and 10
    // configuration bytes make a part of 12 + 3 + 7 + 4 + 10 = 36 bytes, so 32 are checked.
    if (Crc32Buffer(r.pos - 4, file.data() + 4) != crc1) return fail("SNC file SNMode checksum compare error");

    const size_t part2 = r.pos;
    const uint32_t crc2 = r.U32();
    const uint32_t programIndex = r.U32();
    const uint32_t count = r.U32();
    if (!r.ok) return fail("Read snc file failed");
    // Dividing the remaining size avoids an overflow of count * 4. If the file holds fewer entries
    // than it claims, entries becomes 0, and the test below refuses the file even if the CRC of
    // the first 8 bytes should match.
    const size_t entries = (file.size() - r.pos) / 4 >= count ? size_t(count) * 4 : 0;
    // The 8 bytes are the program index and the count; the queue follows. Bytes after the queue
    // stay out of the sum.
    const uint32_t calc = Crc32Buffer(8 + entries, file.data() + part2 + 4);
    if (calc != crc2 || (count > 0 && entries == 0)) {
        unreadable();
        Log(LOG_ERROR, "SNC file breakpoint checksum compare error，CRCInFile:0x%X, CRCCalc:0x%X", crc2, calc);
        // While the server runs, the log line has to do: a message box would wait for somebody to
        // answer it.
        if (!ServerRunning)
            MessageBox(MB_OK | MB_ICONERROR, "%s", "SNC file breakpoint checksum compare error, load form file failed");
        return false;
    }
    uint8_t* config = nullptr;
    if (length > 0) {
        // Allocated before the Reset, so running out of memory still leaves the provider
        // untouched.
        config = static_cast<uint8_t*>(std::malloc(length));
        if (!config) return fail("Memory alloc failed for reading snc file");
        std::memcpy(config, file.data() + configAt, length);
    }

    // All checks and the copy are done; from here on the old state is given up.
    Reset();
    m_ctx.startIndex = start;
    m_ctx.totalNum = total;
    SetChipName(chip.c_str());
    m_genName = CString(generator);
    if (config) {
        // The context takes over the allocated block, which is not freed here. A file with no
        // configuration bytes leaves these fields as Reset left them.
        m_ctx.cfgBuffer = config;
        m_ctx.cfgCapacity = m_ctx.cfgUsed = length;
    }
    // One past the last index: start 1 and total 100 give 101, and 100 is the last one used.
    m_endIndex = start + total;
    m_programIndex = programIndex;
    m_bpOffset = uint32_t(part2);
    // The queue is offered for reuse except under SNDirFiles, where it is dropped and the index
    // goes back to 1.
    if (count > 0 && m_genName != "SNDirFiles") {
        Log(LOG_WARNING, "There are %d SN remained to be programmed in the SNC file, Do you want to try program those SN again?",
            int(count));
        // The answer while the server runs and nobody can be asked: the queue is kept.
        bool keep = true;
        if (!ServerRunning)
            keep = MessageBox(MB_YESNO | MB_ICONQUESTION,
                              "There are %d SN remained to be programmed in the SNC file, Do you want to try program those SN again?",
                              int(count)) == IDYES;
        if (keep) {
            Log(LOG_WARNING, "%s", "The SN in the reuse queue will be programmed again");
            // The reader still stands right behind the count, so these reads deliver the queue
            // front first. Their presence was settled with the checksum.
            for (uint32_t i = 0; i < count; ++i) m_reuse.push_back(r.U32());
        } else {
            Log(LOG_WARNING, "%s", "The SN in the reuse queue are dropped");
        }
    } else if (count > 0) {
        Log(LOG_WARNING, "%s", "It's under SNDirFiles mode, File map will be reconstructed, Reuse queue should be dropped");
        Log(LOG_WARNING, "Program index reset %d to 1", int(programIndex));
        m_programIndex = 1;
    }
    if (!m_reuse.empty()) {
        std::string line = "The program index in reuse queue are: ";
        for (uint32_t index : m_reuse) line += "[" + std::to_string(index) + "] ";
        Log(LOG_NORMAL, "%s", line.c_str());
    }
    m_sncPath = path;
    // Cut out byte for byte with its CRC, ready to go in front of each new part 2.
    m_part1 = file.substr(0, part2);
    // If progress and queue are still those of the file, the next write is skipped. A dropped
    // queue or a reset index makes the bytes differ, and the file is written again.
    m_lastWritten = file;
    return true;
}

// Lends a temporary provider to the other overload, which takes its arguments in a different
// order.
bool CMultiChipSN::ConvertProjectSNCfg(const CChipSN& cfg, const char* chipName, const char* path) {
    CMultiChipSN temp;
    return ConvertProjectSNCfg(path, cfg, temp, chipName);
}

// Translates the project's own settings into a generator name plus configuration bytes and writes
// them as a fresh SNC file with an empty queue. The provider's fields it changes are those of
// temp.
bool CMultiChipSN::ConvertProjectSNCfg(const char* path, const CChipSN& cfg, CMultiChipSN& temp, const char* chipName) {
    temp.SetChipName(chipName);
    temp.m_ctx.startIndex = 1;
    // With start index 1 the end of the range, one past the last index, comes to 100000000.
    temp.m_ctx.totalNum = 99999999;
    Writer config;
    uint32_t programIndex = 1;
    const char* generator = nullptr;
    if (cfg.m_kind == SNCFG_STEP) {
        generator = "SNStep";
        // The values carry no names or padding, so their order and widths are the format: one
        // byte, eight bytes, the words, the text with its NUL, four bytes.
        config.b += char(1);
        config.U64(cfg.m_stepValue);
        for (uint32_t word : cfg.m_stepWords) config.U32(word);
        config.Text(cfg.m_stepText);
        config.U32(cfg.m_stepLast);
    } else if (cfg.m_kind == SNCFG_FILE) {
        generator = "SNFile";
        // The file kind goes on at its stored index, while the step kind starts at 1. strtoul
        // stops at the first character that is no digit and gives 0 if there is none.
        programIndex = uint32_t(std::strtoul(cfg.m_fileIndex, nullptr, 10));
        config.Text(cfg.m_fileName);
        config.b.append(3, '\0');
    } else {
        // Other kinds have no generator here; nothing has been written yet.
        return false;
    }
    Writer part1;
    part1.U32(temp.m_ctx.startIndex);
    part1.U32(temp.m_ctx.totalNum);
    part1.Text(temp.m_ctx.chipName);
    part1.Text(generator);
    part1.U32(uint32_t(config.b.size()));
    part1.b += config.b;
    const std::string head = part1.WithCrc();
    if (!fsx::WriteFileAtomic(path, head + BreakPoint(programIndex, {}))) {
        temp.Log(LOG_ERROR, "Save File Error Name=%s, ErrMsg=%s", path, std::strerror(errno));
        return false;
    }
    temp.m_bpOffset = uint32_t(head.size());
    return true;
}

// Writes a text header and then one line per serial number of the whole range, whatever the
// progress is. Any failure ends the loop, and the unfinished file is removed.
bool CMultiChipSN::ExportSERFile(const char* path) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) {
        Log(LOG_ERROR, "Save File Error Name=%s, ErrMsg=%s", path, std::strerror(errno));
        return false;
    }
    std::string text =
        ";============Norvane Co.,Ltd.======================\r\n"
        ";This file is created by SN generator automatically\r\n"
        ";Please don't modify it manually\r\n"
        ";==================================================\r\n"
        "\r\n"
        "[Chip Info]\r\n";
    char chip[sizeof m_ctx.chipName + 1] = {};
    std::memcpy(chip, m_ctx.chipName, sizeof m_ctx.chipName);
    text += std::string("ChipName:") + chip + "\r\n";
    text += "ByteMode:BE\r\nDataMode:Data\r\n\r\n\r\n";
    text += ";<label><address1><size1><data1>,<address2><size2><data2>,...\r\n";
    text += "[SN Info]\r\n";
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Labels count from 1, not from the start index: with start index 500 the line <00000001>
    // holds the serial number of index 500.
    for (uint32_t line = 1; ok && line <= m_ctx.totalNum; ++line) {
        CSerial data;
        // One index without data fails the whole export instead of leaving a gap.
        if (QuerySN(m_ctx.startIndex + line - 1, data) < 1) {
            ok = false;
            break;
        }
        char head[32];
        std::snprintf(head, sizeof head, "<%08u>", line);
        std::string out = head;
        const uint8_t* p = data.GetBuffer();
        const uint8_t* end = p + data.GetLength();
        // Takes the next n bytes if that many are left; otherwise it reports false and moves
        // nothing.
        auto get = [&](void* v, size_t n) {
            if (size_t(end - p) < n) return false;
            std::memcpy(v, p, n);
            p += n;
            return true;
        };
        uint32_t groups = 0;
        // The serial data is a 4-byte group count, then for each group an 8-byte address, a 4-byte
        // size and that many bytes.
        ok = get(&groups, 4);
        for (uint32_t i = 0; ok && i < groups; ++i) {
            uint64_t address = 0;
            uint32_t size = 0;
            // The size comes from the data itself, so it is held against the remaining bytes
            // before p[k] is read below.
            if (!get(&address, 8) || !get(&size, 4) || size_t(end - p) < size) {
                ok = false;
                break;
            }
            char item[64];
            // Address 0x1000 with the bytes 0A FF becomes <1000><2><0A FF>, and a comma precedes
            // each group after the first. At most 30 characters come out, so item is large enough.
            std::snprintf(item, sizeof item, "%s<%llX><%X><", i ? "," : "", static_cast<unsigned long long>(address), size);
            out += item;
            for (uint32_t k = 0; k < size; ++k) {
                char byte[4];
                std::snprintf(byte, sizeof byte, k ? " %02X" : "%02X", p[k]);
                out += byte;
            }
            out += ">";
            p += size;
        }
        out += "\r\n";
        ok = ok && std::fwrite(out.data(), 1, out.size(), f) == out.size();
    }
    ok = ok && std::fwrite("END", 1, 3, f) == 3;
    // fclose stands first so that it also runs after a failure. Its result counts, because
    // buffered data may fail to reach the disk only here.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        Log(LOG_ERROR, "Export SER File Failed: %s", path);
        fsx::RemoveFile(path);
    }
    return ok;
}

// --- Applying a file ----------------------------------------------------------------

int CMultiChipSN::ApplyHeadless(const char* prefix) {
    m_ctx.hostWindow = nullptr;
    if (m_fn.SNCreateWindow(&m_ctx, SNGenRect{0, 0, 0, 0}) == 0) {
        Log(LOG_ERROR, "%sCreate SN generator window failed", prefix);
        return -1;
    }
    if (m_fn.SNInitCtrlsValue(&m_ctx) == 0) {
        Log(LOG_ERROR, "%sInit SN generator controls value failed", prefix);
        return -1;
    }
    if (!SaveSNGerCtrlsValue()) {
        Log(LOG_ERROR, "%sSaveSNGerCtrlsValue Execute Failed", prefix);
        return -1;
    }
    return 0;
}

// The file has to come first, since it supplies the generator's name and configuration. The former
// state is dropped before the file is read, so a failure does not bring it back, and m_sncLoaded
// stays 0 until the last step has worked.
int CMultiChipSN::LoadSNCForSNCMode(const char* path) {
    m_sncLoaded = 0;
    ReleaseGenerator();
    FreeConfigBuffer();
    ResetState();
    if (!LoadSNCFile(path)) return -1;
    if (!LoadSNGenerator()) {
        Log(LOG_ERROR, "%s", "SNC Mode Load SN Generator Failed");
        return -1;
    }
    if (ApplyHeadless("SNC Mode ") != 0) return -1;
    if (CallPreLoad() != 0) {
        Log(LOG_ERROR, "%s", "SNC Mode Preload SN module failed, Please Check!");
        return -1;
    }
    Log(LOG_NORMAL, "SNC Mode Load SNC File Pass,SNGenerator[%s],StartIndex:%-8d,TotalNum:%-8d,ProgramIndex:%-8d",
        m_genName.GetString(), int(m_ctx.startIndex), int(m_ctx.totalNum), int(GetProgramIndex()));
    m_sncLoaded = 1;
    return 0;
}

// Takes a JSON object with "SNCPath" and, if "ReInitIndex" is set, a new range and progress that
// replace those of the file. The steps are otherwise those of LoadSNCForSNCMode.
int CMultiChipSN::LoadSNCfgFileForRemoteCtrl(const char* json) {
    m_sncLoaded = 0;
    ReleaseGenerator();
    FreeConfigBuffer();
    ResetState();
    Json::Value root;
    if (!json || !jsontext::Parse(json, root) || !root.isObject()) {
        Log(LOG_ERROR, "%s", "LoadSNCfgFileForRemoteCtrl: Parser Json String Failed");
        return -1;
    }
    const std::string path = jsontext::AsText(root["SNCPath"]);
    // LoadSNCFile accepts an empty path as a request to unbind, so the empty path has to be
    // refused separately.
    if (!LoadSNCFile(path.c_str()) || path.empty()) return -1;
    if (!LoadSNGenerator()) {
        Log(LOG_ERROR, "%s", "Load SN Generator Failed");
        return -1;
    }
    if (ApplyHeadless("") != 0) return -1;
    const Json::Value& re = root["ReInitIndex"];
    // Either true or the integer 1 switches it on; 2 or the text "1" does not.
    const bool reinit = (re.isBool() && re.asBool()) || (re.isIntegral() && !re.isBool() && re.asInt64() == 1);
    Log(LOG_NORMAL, "ReInit Enable: %s", reinit ? "TRUE" : "FALSE");
    if (reinit) {
        // A number that is no 64-bit signed integer (a bool, a fraction, one above
        // INT64_MAX) counts as missing.
        const auto number = [&](const char* key) {
            const Json::Value& v = root[key];
            // -1 lies outside all three permitted ranges, so the test below refuses a missing
            // number together with a negative one.
            return v.isInt64() && !v.isBool() ? v.asInt64() : int64_t(-1);
        };
        const int64_t start = number("StartIndex"), total = number("TotalNum"), program = number("ProgramIndex");
        Log(LOG_NORMAL, "ReInit: StartIndex:%-8d,TotalNum:%-8d,ProgramIndex:%-8d", int(start), int(total), int(program));
        if (start < 1 || total < 0 || program < 0) {
            Log(LOG_ERROR, "%s", "LoadSNCfgFileForRemoteCtrl: Parser Json String Failed");
            return -1;
        }
        // Both are at most INT64_MAX: their sum fits unsigned.
        const uint64_t end = uint64_t(start) + uint64_t(total);
        // end is one past the last index: start 1 and total 100 allow a program index up to 100,
        // and 101 is refused.
        if (uint64_t(program) >= end) {
            Log(LOG_ERROR, "Sorry, The Index to Program must larger than Max Index,ProgramIdx:%d,MaxIdx:%d", int(program),
                int(end));
            return -1;
        }
        if (end > uint64_t(kSNIndexLimit)) {
            Log(LOG_ERROR, "%s", "Sorry, The Start Index add the Total Number should less 100000000");
            return -1;
        }
        // Runs while m_programIndex still holds the old value, which is replaced further down.
        if (uint32_t(program) != GetProgramIndex()) {
            Log(LOG_WARNING, "%s", "Program Index is changed manually, Update the program index in reuse queue");
            UpdateReuseQueue(uint32_t(program));
        }
        // Taken for the assignments alone, so that another thread holding the lock finds all four
        // values old or all four new.
        std::lock_guard<std::recursive_mutex> g(m_lock);
        m_ctx.startIndex = uint32_t(start);
        m_ctx.totalNum = uint32_t(total);
        m_programIndex = uint32_t(program);
        m_endIndex = uint32_t(start + total);
    }
    // Comes after the replacement, so the module is preloaded with the final range and progress.
    if (CallPreLoad() != 0) {
        Log(LOG_ERROR, "%s", "Preload SN module failed, Please Check!");
        return -1;
    }
    Log(LOG_NORMAL, "Load SNC File Pass,SNGenerator[%s],StartIndex:%-8d,TotalNum:%-8d,ProgramIndex:%-8d",
        m_genName.GetString(), int(m_ctx.startIndex), int(m_ctx.totalNum), int(GetProgramIndex()));
    m_sncLoaded = 1;
    return 0;
}
