// Writes the seeds of the programmer-link drivers (link_stream, usb_frames, master_card,
// discovery) with the simulated programmer's own encoders, so every seed is what a
// programmer really sends. Run by hand: fuzz_seed_link <fuzz/corpus folder>.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/progsim/Discovery.h"
#include "tools/progsim/Identity.h"
#include "tools/progsim/Production.h"
#include "tools/progsim/SimWire.h"

using progsim::AllUIDPayload;
using progsim::BtmBoardInfoPayload;
using progsim::BtmBoardUIDPayload;
using progsim::BuildFrames;
using progsim::BuildSiteInfoData;
using progsim::ByteWriter;
using progsim::EncodeMsg;
using progsim::FrameOptions;
using progsim::NetRecord;
using progsim::SNCheckPayload;

namespace {

constexpr uint32_t kTagBtmBoardInfo = 0x20000100, kTagBtmBoardUID = 0x20000502, kTagAllChipUID = 0x20000304,
                   kTagJobResult = 0x20000402, kTagUIDList = 0x20000302, kTagSNCheck = 0x20000305,
                   kTagSktStatusText = 0x20000400, kTagCardRecord = 0x10000101;

// A stream in this file is a run of Request messages closed by a Final: a Request passes a code
// and its parameter bytes, while a Final passes code 0, a status and the reply's data.
std::string Request(uint32_t code, const std::string& param) { return EncodeMsg(code, param, false, 0, {}, {}); }
std::string Final(const std::string& data, uint8_t status = 0) { return EncodeMsg(0, {}, true, status, {}, data); }
// Tagged data travels inside request 163 as the tag, the payload's size, then the payload, the
// numbers as 32-bit values. The 32-byte job results, for example, make a 40-byte parameter.
std::string Tag(uint32_t tag, const std::string& payload) {
    return Request(163, ByteWriter().U32(tag).U32(uint32_t(payload.size())).Bytes(payload).Str());
}

// Messages framed as on TCP, one after the other.
std::string Frames(const std::vector<std::string>& messages, const FrameOptions& options = {}) {
    std::string out;
    // One counter serves all messages of a stream, and each stream starts again at 1.
    uint16_t seq = 1;
    for (const std::string& m : messages) out += BuildFrames(m, seq, options);
    return out;
}

NetRecord SiteRecord() {
    NetRecord r;
    // The discovery seed writes this record out raw, so every byte is zeroed first: fields left
    // unset below would otherwise put indeterminate bytes in the seed.
    std::memset(&r, 0, sizeof r);
    PS_SET_FIELD(r, SN, "SN7001");
    PS_SET_FIELD(r, Alias, "Left");
    PS_SET_FIELD(r, Type, "KX200");
    PS_SET_FIELD(r, FwVersion, "V0.80");
    PS_SET_FIELD(r, IP, "127.0.0.2");
    r.DHCP = 1;
    return r;
}

// Replaces an existing file, but creates no folder: a missing one makes fopen fail and returns
// false.
bool Write(const std::string& folder, const std::string& name, const std::string& bytes) {
    std::FILE* f = std::fopen((folder + "/" + name).c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that the file is closed even after a short write; its own result
    // counts because buffered bytes may only fail to reach the disk here.
    return std::fclose(f) == 0 && ok;
}

// The USB pipe's reads: each packet as the data phase of one transfer, then its status
// wrapper; the first packet cut at 64 data bytes as a programmer answers on USB.
std::string UsbReads(const std::vector<std::string>& messages) {
    std::string out;
    uint16_t seq = 1;
    for (const std::string& m : messages) {
        FrameOptions o;
        o.FirstSlice = progsim::kUsbFirstSlice;
        const std::string frames = BuildFrames(m, seq, o);
        for (size_t at = 0; at + progsim::kFrameLen <= frames.size();) {
            // Bytes 4 and 5 hold the packet's length, low byte first, header included, since the
            // loop steps by it to the next packet: 0x40 0x01 gives 320. The casts keep bytes from
            // 0x80 up from being sign-extended. The loop relies on BuildFrames never giving a
            // length of 0.
            const size_t len = size_t(uint8_t(frames[at + 4]) | uint8_t(frames[at + 5]) << 8);
            ByteWriter w;
            // Each read is a 16-bit length and its bytes, the form the usb_frames driver takes
            // apart; the status wrapper below is 32 zero bytes.
            w.U16(uint16_t(len)).Bytes(std::string_view(frames).substr(at, len));
            w.U16(32).Bytes(std::string(32, '\0'));
            out += w.Str();
            at += len;
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seed_link <fuzz/corpus folder>\n");
        return 2;
    }
    const std::string top = argv[1];
    const std::string info = BuildSiteInfoData(SiteRecord(), false, R"({"SDCardStatus":"OK","SDSize":32})");
    const std::string uids = AllUIDPayload(8, 0xFF, 0xFE, std::string(64, '\x5A'));
    // A leading byte of 2, then two 64-byte slots at offsets 1 and 65, 129 bytes in all; the zero
    // fill ends and pads each text.
    std::string statusTexts(1 + 64 * 2, '\0');
    statusTexts[0] = 2;
    std::memcpy(&statusTexts[1], "Pass", 4);
    std::memcpy(&statusTexts[65], "Fail", 4);
    std::string results;
    for (int i = 0; i < 8; ++i) results += ByteWriter().U32(i == 1 ? 0x21 : 0).Str();
    // Combining with &= still runs every later Write after one fails, so one missing folder does
    // not stop the other seeds; any failure ends in exit code 1.
    bool ok = true;
    const std::string ls = top + "/link_stream/";
    // The leading byte stands before the framed bytes. It is built by count because a plain "\0"
    // literal would convert to an empty string.
    ok &= Write(ls, "seed-site-info", std::string(1, '\0') + Frames({Final(info)}));
    ok &= Write(ls, "seed-bottom-board",
                std::string(1, '\1') + Frames({Tag(kTagBtmBoardInfo, BtmBoardInfoPayload(1, "QB01")), Final({}),
                                               Tag(kTagBtmBoardUID, BtmBoardUIDPayload(0x1122334455667788ull)),
                                               Final({})}));
    ok &= Write(ls, "seed-all-uid", std::string(1, '\2') + Frames({Tag(kTagAllChipUID, uids), Final({})}));
    ok &= Write(ls, "seed-job",
                std::string(1, '\3') +
                    Frames({Request(153, ByteWriter().U32(100).U32(40).Str()),
                            Request(154, ByteWriter().U32(1).Text("programming").Str()),
                            Tag(kTagUIDList, uids), Tag(kTagSktStatusText, statusTexts),
                            Tag(kTagSNCheck, SNCheckPayload(0, 0x03, {{1, {{1, "SN1"}}}, {2, {{2, "SN2"}}}})),
                            Tag(kTagJobResult, results), Final({})}));
    ok &= Write(ls, "seed-socket-uid", std::string(1, '\4') + Frames({Tag(0x20000300, "UID-0001"), Final({})}));
    // A reply whose SD-card JSON is nested deeper than a JSON reader's own limit: it once
    // ended the program at connect.
    const std::string deep = std::string(1100, '[') + std::string(1100, ']');
    ok &= Write(ls, "regress-sd-json-nested-1100",
                std::string(1, '\0') + Frames({Final(BuildSiteInfoData(SiteRecord(), false, deep))}));
    // Same message as seed-site-info, so the two seeds differ only in how it is sliced.
    FrameOptions cut;
    cut.SliceLimit = 100;
    ok &= Write(ls, "seed-site-info-sliced", std::string(1, '\0') + Frames({Final(info)}, cut));

    const std::string us = top + "/usb_frames/";
    // The usb_frames driver tests the low bit of the first byte: 1 reads the identity, 0 in the
    // next seed runs the program command.
    ok &= Write(us, "seed-site-info", std::string(1, '\1') + UsbReads({Final(info)}));
    ok &= Write(us, "seed-job",
                std::string(1, '\0') + UsbReads({Request(153, ByteWriter().U32(10).U32(5).Str()),
                                                 Tag(kTagJobResult, results), Final({})}));

    std::string record(291, '\0');
    // The values wrap at 256, so byte 37 (259) becomes 3; 7 being odd, the pattern repeats only
    // after 256 bytes.
    for (size_t i = 0; i < record.size(); ++i) record[i] = char(i * 7);
    ok &= Write(top + "/master_card/", "seed-card-record", Frames({Tag(kTagCardRecord, record), Final({})}));
    // A whole 291-byte record, then one cut to 200 bytes.
    ok &= Write(top + "/master_card/", "seed-two-records",
                Frames({Tag(kTagCardRecord, record), Tag(kTagCardRecord, record.substr(0, 200)), Final({})}));

    const NetRecord rec = SiteRecord();
    std::string reply = ByteWriter().U32(1).U32(0).U32(sizeof rec).Raw(&rec, sizeof rec).U32(0).Take();
    ByteWriter d;
    // The same reply twice, each behind its own 16-bit length.
    d.U16(uint16_t(reply.size())).Bytes(reply).U16(uint16_t(reply.size())).Bytes(reply);
    ok &= Write(top + "/discovery/", "seed-two-replies", d.Str());
    if (!ok) {
        std::fprintf(stderr, "fuzz_seed_link: cannot write the seeds under %s\n", top.c_str());
        return 1;
    }
    return 0;
}
