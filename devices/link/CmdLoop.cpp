// Sending and receiving command messages, and the command loop that runs one device
// command until the programmer's final reply.
#include <algorithm>
#include <cstring>
#include <new>

#include "devices/DlgSiteBase.h"
#include "devices/link/KestroDev.h"
#include "devices/link/SiteStatus.h"
#include "devices/SiteInfo.h"
#include "foundation/RemoteSink.h"
#include "foundation/Serial.h"

// Writes the message in the field order of SerialCmdMsg, but without first copying the large
// blocks into one buffer. ResultLen is set in the caller's message even when the call then fails.
// Returns 0, -1 on a detached device, -15 for inconsistent blocks or a serialising error, and -23
// when the write fails or falls short.
int CKestroDev::SendCmdMsg(CMDMSG* m) {
    // The 6 stands for Status and MsgLen, one byte each, and the four bytes of DataLen: 3 message
    // bytes and 10 data bytes give 19.
    m->ResultLen = uint32_t(m->MsgLen) + m->DataLen + 6;
    if (m_detached == 1) return -1;
    if ((m->ParaLen && !m->pPara) || (m->MsgLen && !m->pMsg) || (m->DataLen && !m->pData)) {
        Log(LOG_ERROR, "SendCmdMsg Error: Block Length Without Data");
        return -15;
    }
    // The byte form is sent as pieces: the small fields are serialised, the parameter and
    // data blocks go out from where they are.
    CSerial head, middle;
    try {
        head << m->Cmd << m->ParaLen;
        middle << m->ResultLen << m->Status << m->MsgLen;
        if (m->MsgLen) middle.SerialInBuff(m->MsgLen, m->pMsg);
        middle << m->DataLen;
    } catch (CNVException&) {
        Log(LOG_ERROR, "SendCmdMsg Error: Catch Exception");
        return -15;
    } catch (...) {
        Log(LOG_ERROR, "SendCmdMsg Error: Undefined Exception Happened");
        return -15;
    }
    // The pieces point into head and middle, so both serials must stay unchanged until the write
    // returns.
    WirePiece pieces[4] = {{head.GetBuffer(), head.GetLength()},
                           {m->pPara, m->pPara ? m->ParaLen : 0},
                           {middle.GetBuffer(), middle.GetLength()},
                           {m->pData, m->pData ? m->DataLen : 0}};
    // Summed in 64 bits, because four 32-bit lengths could wrap and make a short write look
    // complete.
    uint64_t length = uint64_t(pieces[0].Length) + pieces[1].Length + pieces[2].Length + pieces[3].Length;
    int sent = WriteDataPieces(pieces, 4);
    if (sent < 0 || uint64_t(uint32_t(sent)) != length) return -23;
    return 0;
}

// Joins packets until the length announced by the first one has arrived, then parses the whole.
// Read errors and contradicting lengths also call OnFramingError, since the next read could start
// in the middle of a packet.
int CKestroDev::ReceiveCmdMsg(CMDMSG* m) {
    if (!m_rxBuffer) {
        m_rxBuffer.reset(new (std::nothrow) uint8_t[kPackBufSize]);
        if (!m_rxBuffer) return -21;
    }
    uint8_t* buffer = m_rxBuffer.get();
    uint32_t want = (m_pSite && (m_pSite->Link & 1)) ? 64 : kPackBufSize;
    CSerial s;
    uint32_t sum = 0;
    uint32_t total = 0;
    bool first = true;
    try {
        for (;;) {
            uint32_t packetTotal = 0;
            int r = ReadData(buffer, want, &packetTotal);
            if (r < 0) {
                Log(LOG_ERROR, "ReceiveCmdMsg Error: ReadData Error Ret=%d", r);
                OnFramingError();
                return -24;
            }
            // The first packet fixes the total; each later one must repeat it, or packets of
            // different messages would be joined.
            if (first) {
                total = packetTotal;
                first = false;
                if (total > kMaxTransferLen) {
                    Log(LOG_ERROR, "ReceiveCmdMsg Error: Transfer Length Too Large, dwTotalLen=%u", total);
                    OnFramingError();
                    return -24;
                }
            } else if (packetTotal != total) {
                Log(LOG_ERROR, "ReceiveCmdMsg Error: Transfer Length Changed, dwTotalLen=%u, PackTotalLen=%u", total,
                    packetTotal);
                OnFramingError();
                return -24;
            }
            s.SerialInBuff(uint32_t(r), buffer);
            sum += uint32_t(r);
            if (sum >= total) break;
            // With 150 bytes announced and 64 received, the next read asks for 86, capped at
            // kPackBufSize.
            want = std::min(total - sum, kPackBufSize);
        }
    } catch (CNVException&) {
        Log(LOG_ERROR, "ReceiveCMDMsg Error");
        return -15;
    } catch (...) {
        Log(LOG_ERROR, "ReceiveCmdMsg Error: Undefined Exception Happened");
        return -15;
    }
    // The loop ends once sum reaches total, so an announced length of 0 with no bytes ends up
    // here.
    if (s.GetLength() == 0 || sum < total) {
        Log(LOG_ERROR, "ReceiveCmdMsg Error: DataLength Error, Offset=%d,dwTotalLen=%d, SerialLength=%d", int(sum),
            int(total), int(s.GetLength()));
        return -24;
    }
    return UnSerialCmdMsg(s, this, m);
}

// Logs the first failure and sends repeats to the debug trace. DoCmd clears the flag after a
// command without transport failure, so the next outage is logged again.
void CKestroDev::SayTransportFailure(const char* what, int code) {
    if (m_transportFailSaid) {
        DebugTrace("DoCmd %s Failed,iRtn:%d (said before)\n", what, code);
        return;
    }
    m_transportFailSaid = true;
    Log(LOG_ERROR, "DoCmd %s Failed,iRtn:%d", what, code);
}

// Returns the final status byte (0 to 255), or a negative code when sending or receiving failed;
// result is filled in the first case.
int CKestroDev::DoCmd(uint32_t command, const void* data, uint32_t length, CmdResult* result) {
    // Overwrites the record without freeing it, so blocks left from an earlier command must be
    // released by the caller beforehand.
    if (result) *result = CmdResult{};
    // The command's state belongs to the command that holds the lock: take it first.
    std::lock_guard<std::recursive_mutex> lock(m_cmdLock);
    m_curCmd = command;
    m_jobReports = 0;
    // Puts the default handlers back, replacing any other handler registered for those tags;
    // further tags keep theirs. RegisterTagHandler takes m_cmdLock again, hence the recursive
    // mutex.
    ResetTagHandlers();
    if (!data) length = 0;

    CMDMSG out;
    CMDMSG in;
    out.Cmd = command;
    // The command's parameter is sent straight from the caller's block (it is not copied
    // and never owned by the message).
    out.pPara = static_cast<uint8_t*>(const_cast<void*>(data));
    out.ParaLen = length;
    int ret = 0;
    m_transportFail = 0;
    ret = SendCmdMsg(&out);
    // Must come before any FreeCmdMsg(&out), which would otherwise delete[] the caller's block.
    out.pPara = nullptr;
    out.ParaLen = 0;
    if (ret != 0) {
        m_transportFail = -101;
        SayTransportFailure("SendCmdMsg", ret);
    } else {
        for (;;) {
            FreeCmdMsg(&out);
            ret = ReceiveCmdMsg(&in);
            if (ret != 0) {
                m_transportFail = -100;
                SayTransportFailure("ReceiveCmdMsg", ret);
                break;
            }
            // A reply has Cmd 0; a non-zero status ends the command whatever Cmd says.
            if (in.Cmd == 0 || in.Status != 0) {
                if (in.Status != 0) Log(LOG_ERROR, "Run DoCmd NG !!!");
                ret = in.Status;
                break;
            }
            // A refused request does not end the loop: the answer goes out with its status and the
            // programmer decides how to go on.
            int d = DispatchCmdMsg(&out, &in);
            if (d != 0 && !(in.Cmd == 151 && d == -27))
                Log(LOG_ERROR, "DispatchCmdMsg Error: DoCmd=%d, ErrCode=%d", int(in.Cmd), d);
            // The request is freed before the answer is sent, so a handler must not let the answer
            // point into the request's blocks.
            FreeCmdMsg(&in);
            ret = SendCmdMsg(&out);
            if (ret != 0) {
                m_transportFail = -101;
                SayTransportFailure("SendCmdMsg", ret);
                break;
            }
        }
    }
    // Without a final reply no socket result can be relied on, so every socket is reported as
    // failed.
    if (m_transportFail != 0) ReportAllSktFail();
    else m_transportFailSaid = false;
    if (ret >= 0 && result) CopyCmdResult(in, result);
    FreeCmdMsg(&out);
    FreeCmdMsg(&in);
    return ret;
}

int CKestroDev::ReportAllSktFail() {
    SiteInfo* site = m_pSite;
    if (!site) return 0;
    // Every socket the site's type has, whatever the count found on the site (a
    // bottom-board site without its board still fails all eight).
    uint32_t n = std::min<uint32_t>(GetSiteAdapterNum(*site), kMaxSockets);
    // Sized by kMaxSockets, which is why n is capped at the same value.
    uint32_t values[kMaxSockets] = {};
    for (uint32_t i = 0; i < n; i++) values[i] = 4;
    int r = 0;
    if (site->pDlg) r = site->pDlg->SetSocketResults(values, n);
    if (ServerRunning) SendRemoteSocketStatus(*site, values, n);
    return r;
}
