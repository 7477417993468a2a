#include "devices/KestroDev.h"

#include <algorithm>
#include <cstring>

#include "devices/SiteInfo.h"
#include "devices/WireBytes.h"

CKestroDev::CKestroDev() {
    EnableLog(1);
    std::memset(m_packet, 0, sizeof(m_packet));
}

CKestroDev::~CKestroDev() = default;

const char* CKestroDev::SiteSN() const { return m_pSite ? m_pSite->SN.GetString() : ""; }
const char* CKestroDev::SiteAlias() const { return m_pSite ? m_pSite->Alias.GetString() : ""; }

int CKestroDev::WritePackage(PackageHeader* h) {
    if (h->DataLen > kPackMaxData) {
        Log(LOG_ERROR, "Package Total Length is larger than 0x%x", 0x10000);
        return -3;
    }
    h->Sig[0] = 'K';
    h->Sig[1] = 'X';
    h->PackLen = uint16_t(h->DataLen + kPackFrameLen);
    h->Seq = m_seq++;

    uint8_t* p = m_packet;
    p[0] = uint8_t(h->Sig[0]);
    p[1] = uint8_t(h->Sig[1]);
    PutLE16(p + 2, h->Seq);
    PutLE16(p + 4, h->PackLen);
    p[6] = h->Type;
    PutLE32(p + 7, h->TotalLen);
    PutLE32(p + 11, h->PackCnt);
    PutLE32(p + 15, h->PackIdx);
    PutLE16(p + 19, h->DataLen);
    if (h->DataLen) std::memcpy(p + kPackHeadLen, h->pData, h->DataLen);
    PutLE16(p + h->PackLen - 2, h->Tail);

    uint32_t sent = 0;
    bool ok = Write(m_packet, h->PackLen, &sent);
    if (!ok || sent < h->PackLen) {
        if (!ok) {
            uint32_t first = h->DataLen >= 4 ? GetLE32(h->pData) : 0;
            Log(LOG_ERROR, "DevSN=%s Write Package Error, CmdSend=%d, Data is show as followed", SiteSN(),
                int(first));
            HexDump(LOG_ERROR, h->pData, std::min<uint32_t>(h->DataLen, 64), 16);
        } else {
            Log(LOG_ERROR, "DevSN=%s Write Package Error NeedWrite=%d, ActualWrite=%d", SiteSN(), int(h->PackLen),
                int(sent));
        }
        m_detached = 1;
        Log(LOG_ERROR, "DevSN=%s will be detached", SiteSN());
        return -22;
    }
    return 0;
}

int CKestroDev::WriteData(const uint8_t* data, uint32_t n) {
    if (!data || n == 0) {
        Log(LOG_ERROR, "WriteData Error: Parameter Error");
        return -1;
    }
    PackageHeader h;
    h.Type = 1;
    h.Tail = kPackTail;
    h.TotalLen = n;
    h.PackCnt = uint32_t((uint64_t(n) + kPackMaxData - 1) / kPackMaxData);
    h.PackIdx = 0;
    uint32_t remaining = n;
    const uint8_t* p = data;
    while (remaining) {
        uint32_t slice = std::min(remaining, kPackMaxData);
        h.DataLen = uint16_t(slice);
        h.pData = p;
        if (WritePackage(&h) != 0) break;
        p += slice;
        remaining -= slice;
        h.PackIdx++;
    }
    if (remaining == n) return -1;
    return int(n - remaining);
}

int CKestroDev::ReadData(uint8_t* buffer, uint32_t length, uint32_t* total) {
    if (!buffer || length == 0) {
        Log(LOG_ERROR, "ReadData Error: Parameter Error");
        return -1;
    }
    uint32_t maximum = uint32_t(std::min<uint64_t>(uint64_t(length) + kPackFrameLen, kPackBufSize));
    uint32_t received = 0;
    if (!Read(m_packet, maximum, &received)) {
        Log(LOG_ERROR, "ReadData Error: Read Data From Device Failed");
        return -1;
    }
    return ParserPackage(buffer, length, m_packet, received, total);
}

int CKestroDev::ParserPackage(uint8_t* buffer, uint32_t length, const uint8_t* packet, uint32_t received,
                              uint32_t* total) {
    if (!buffer || !packet) {
        Log(LOG_ERROR, "ParserPackage Error: Parameter Error");
        return -1;
    }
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
