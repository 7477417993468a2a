/*
 * Frames messages for the programmer and takes received frames apart, leaving the travel of the
 * bytes to the derived class's Read and Write. A message goes from WriteData to WriteDataPieces,
 * which cuts it into slices, has FillFrame number and frame each one, and hands batches to
 * SendPackets and so to WriteGather. ReadData goes the other way, one frame per call, through
 * ParserPackage. Sending and reading share m_packet, and nothing here takes a lock, so calls on
 * one object must not overlap.
 */
#include "devices/link/KestroDev.h"

#include <algorithm>
#include <cstring>

#include "devices/SiteInfo.h"
#include "devices/link/WireBytes.h"

CKestroDev::CKestroDev() {
    EnableLog(1);
    std::memset(m_packet, 0, sizeof(m_packet));
}

CKestroDev::~CKestroDev() = default;

// The pointer is into the site record's own string, so it is good only until that record or its
// text changes.
const char* CKestroDev::SiteSN() const { return m_pSite ? m_pSite->SN.GetString() : ""; }
const char* CKestroDev::SiteAlias() const { return m_pSite ? m_pSite->Alias.GetString() : ""; }

// Sends one packet the caller has described. The limit of 65512 keeps the packet length, 65512 +
// 23 = 65535, within its 16-bit field; with no data the bare 23-byte frame goes out.
int CKestroDev::WritePackage(PackageHeader* h) {
    if (h->DataLen > kPackMaxData) {
        Log(LOG_ERROR, "Package Total Length is larger than 0x%x", 0x10000);
        return -3;
    }
    OutPacket out;
    out.Data[0] = WirePiece{h->pData, h->DataLen};
    out.DataCount = h->DataLen ? 1 : 0;
    FillFrame(h, &out);
    uint32_t done = 0;
    return SendPackets(&out, 1, &done);
}

bool CKestroDev::WriteGather(const WirePiece* pieces, int count, uint32_t length, uint32_t* sent) {
    // One packet at a time here (GatherBatch is 1): it fits the packet buffer.
    uint8_t* p = m_packet;
    for (int i = 0; i < count; i++) {
        // A piece already standing at its place is not copied, and memmove allows one that
        // overlaps its destination.
        if (pieces[i].Data != p) std::memmove(p, pieces[i].Data, pieces[i].Length);
        p += pieces[i].Length;
    }
    return Write(m_packet, length, sent);
}

// The caller sets type, totals, index, data length and tail first. Each call uses up a sequence
// number, even if the send then fails; after 65535 comes 0.
void CKestroDev::FillFrame(PackageHeader* h, OutPacket* out) {
    h->Sig[0] = 'K';
    h->Sig[1] = 'X';
    h->PackLen = uint16_t(h->DataLen + kPackFrameLen);
    h->Seq = m_seq++;
    uint8_t* p = out->Frame;
    p[0] = uint8_t(h->Sig[0]);
    p[1] = uint8_t(h->Sig[1]);
    PutLE16(p + 2, h->Seq);
    PutLE16(p + 4, h->PackLen);
    p[6] = h->Type;
    PutLE32(p + 7, h->TotalLen);
    PutLE32(p + 11, h->PackCnt);
    PutLE32(p + 15, h->PackIdx);
    PutLE16(p + 19, h->DataLen);
    PutLE16(p + kPackHeadLen, h->Tail);
    out->PackLen = h->PackLen;
}

int CKestroDev::SendPackets(const OutPacket* packets, int count, uint32_t* packetsSent) {
    // Room for the fullest batch: 128 packets of a header, six data pieces and a tail make 1024
    // pieces.
    WirePiece pieces[kMaxBatchPackets * (OutPacket::kMaxData + 2)] = {};
    int n = 0;
    uint32_t length = 0;
    for (int k = 0; k < count; k++) {
        const OutPacket& o = packets[k];
        pieces[n++] = WirePiece{o.Frame, kPackHeadLen};
        for (int i = 0; i < o.DataCount; i++) pieces[n++] = o.Data[i];
        pieces[n++] = WirePiece{o.Frame + kPackHeadLen, 2};
        length += o.PackLen;
    }
    uint32_t sent = 0;
    bool ok = WriteGather(pieces, n, length, &sent);
    if (ok && sent >= length) {
        *packetsSent = uint32_t(count);
        return 0;
    }
    // The packet that did not go out whole.
    int k = 0;
    while (k < count - 1 && sent >= packets[k].PackLen) sent -= packets[k++].PackLen;
    *packetsSent = uint32_t(k);
    // By now sent counts only the bytes of this packet that left: with two packets of 65535 bytes
    // and 70000 sent, k is 1 and 4465 remain. The walk stops at count - 1, so the index stays
    // valid.
    const OutPacket& o = packets[k];
    if (!ok) {
        // The first bytes of its data, for the log.
        uint8_t head[64];
        uint32_t have = 0;
        for (int i = 0; i < o.DataCount && have < sizeof(head); i++) {
            uint32_t take = std::min<uint32_t>(o.Data[i].Length, sizeof(head) - have);
            std::memcpy(head + have, o.Data[i].Data, take);
            have += take;
        }
        uint32_t first = have >= 4 ? GetLE32(head) : 0;
        Log(LOG_ERROR, "DevSN=%s Write Package Error, CmdSend=%d, Data is show as followed", SiteSN(), int(first));
        HexDump(LOG_ERROR, head, have, 16);
    } else {
        Log(LOG_ERROR, "DevSN=%s Write Package Error NeedWrite=%d, ActualWrite=%d", SiteSN(), int(o.PackLen),
            int(sent));
    }
    m_detached = 1;
    Log(LOG_ERROR, "DevSN=%s will be detached", SiteSN());
    return -22;
}

int CKestroDev::WriteData(const uint8_t* data, uint32_t n) {
    if (!data || n == 0) {
        Log(LOG_ERROR, "WriteData Error: Parameter Error");
        return -1;
    }
    WirePiece one{data, n};
    return WriteDataPieces(&one, 1);
}

// Returns the data bytes of the packets that went out whole, or -1 if there were none. After a
// failure the result can be positive but short, so a caller must compare it with the length it
// passed.
int CKestroDev::WriteDataPieces(const WirePiece* pieces, int count) {
    uint64_t n64 = 0;
    for (int i = 0; i < count; i++) n64 += pieces[i].Length;
    // The count of bytes sent is returned as an int.
    if (n64 == 0 || n64 > 0x7FFFFFFFull) {
        Log(LOG_ERROR, "WriteData Error: Parameter Error");
        return -1;
    }
    uint32_t n = uint32_t(n64);
    PackageHeader h;
    h.Type = 1;
    h.Tail = kPackTail;
    h.TotalLen = n;
    // Rounds up: 70000 bytes give (70000 + 65511) / 65512 = 2 packets, with slices of 65512 and
    // 4488.
    h.PackCnt = uint32_t((uint64_t(n) + kPackMaxData - 1) / kPackMaxData);
    h.PackIdx = 0;
    const int batchMax = std::clamp(GatherBatch(), 1, kMaxBatchPackets);
    OutPacket batch[kMaxBatchPackets];
    uint32_t sentBytes = 0;
    uint32_t queued = 0;   // bytes of the message already placed in packets
    int piece = 0;
    uint32_t offset = 0;   // within the current piece
    while (queued < n) {
        // Up to batchMax packets, each slice as pieces of the message (at most a few: a
        // message has four pieces), go out with one transport call.
        int k = 0;
        uint32_t batchBytes = 0;
        while (k < batchMax && queued < n) {
            OutPacket& o = batch[k];
            uint32_t slice = std::min(n - queued, kPackMaxData);
            o.DataCount = 0;
            for (uint32_t filled = 0; filled < slice;) {
                // Passes over used-up and empty pieces alike. Bytes of the message are still due
                // here, so a later piece holds them and the index cannot run off the end.
                while (offset == pieces[piece].Length) {
                    piece++;
                    offset = 0;
                }
                uint32_t take = std::min(slice - filled, pieces[piece].Length - offset);
                o.Data[o.DataCount++] = WirePiece{pieces[piece].Data + offset, take};
                filled += take;
                offset += take;
            }
            h.DataLen = uint16_t(slice);
            h.pData = o.Data[0].Data;
            FillFrame(&h, &o);
            // Advanced only after FillFrame has written it, so packets are numbered from 0.
            h.PackIdx++;
            queued += slice;
            batchBytes += slice;
            k++;
        }
        // Set before the transport call so that an override can read it while writing, and cleared
        // whatever the result.
        m_moreFollows = queued < n;
        uint32_t done = 0;
        int r = SendPackets(batch, k, &done);
        m_moreFollows = false;
        if (r != 0) {
            for (uint32_t i = 0; i < done; i++) sentBytes += batch[i].PackLen - kPackFrameLen;
            break;
        }
        sentBytes += batchBytes;
    }
    if (sentBytes == 0) return -1;
    return int(sentBytes);
}

int CKestroDev::ReadData(uint8_t* buffer, uint32_t length, uint32_t* total) {
    if (!buffer || length == 0) {
        Log(LOG_ERROR, "ReadData Error: Parameter Error");
        return -1;
    }
    // Added in 64 bits, so a length near 4 GiB cannot wrap to a tiny maximum before the cap
    // applies.
    uint32_t maximum = uint32_t(std::min<uint64_t>(uint64_t(length) + kPackFrameLen, kPackBufSize));
    uint32_t received = 0;
    if (!Read(m_packet, maximum, &received)) {
        Log(LOG_ERROR, "ReadData Error: Read Data From Device Failed");
        return -1;
    }
    return ParserPackage(buffer, length, m_packet, received, total);
}

// Returns the bytes copied, -1 for a null pointer or malformed frame, -2 if the buffer is too
// small, -3 for no data. Size is checked before the fields beyond it are read.
int CKestroDev::ParserPackage(uint8_t* buffer, uint32_t length, const uint8_t* packet, uint32_t received,
                              uint32_t* total) {
    if (!buffer || !packet) {
        Log(LOG_ERROR, "ParserPackage Error: Parameter Error");
        return -1;
    }
    // Stored ahead of the checks, so total may be set even when the call fails. The field ends at
    // byte 10, hence the 11.
    if (received >= 11 && total) *total = GetLE32(packet + 7);
    // A frame shorter than header and tail carries no trustworthy fields at all.
    if (received < kPackFrameLen) {
        Log(LOG_ERROR, "ParserPackage Error: Short Package Len=0x%x", received);
        return -1;
    }
    uint32_t packLen = GetLE16(packet + 4);
    if (packLen != received) {
        Log(LOG_ERROR, "ParserPackage Error: Data Error PackLen=0x%x, PackRealLen=0x%x", received, packLen);
        return -1;
    }
    if (packet[0] != 'K' || packet[1] != 'X') {
        Log(LOG_ERROR, "ParserPackage Error: Package Signature Error");
        return -1;
    }
    uint32_t dataLen = GetLE16(packet + 19);
    if (dataLen + kPackFrameLen != packLen) {
        Log(LOG_ERROR, "ParserPackage Error: Data Length Error DataLen=0x%x, PackLen=0x%x", dataLen, packLen);
        return -1;
    }
    // The message's total caps the copy: a total of 4 in a frame with 10 data bytes yields 4.
    uint32_t n = std::min(GetLE32(packet + 7), dataLen);
    if (n > length) {
        Log(LOG_ERROR, "ParserPackage Error: Need More Buffer");
        return -2;
    }
    if (n == 0) {
        Log(LOG_ERROR, "ParserPackage Error: Site return zero bytes data");
        return -3;
    }
    std::memcpy(buffer, packet + kPackHeadLen, n);
    return int(n);
}
