/*
 * Converts command messages between their byte form and CMDMSG, and manages the blocks they own.
 * Bytes received by the command loop pass through UnSerialCmdMsg, which allocates a block for each
 * non-zero length; FreeCmdMsg later releases them and empties the record. CopyCmdResult makes
 * separate copies of a reply's blocks, so the result outlives the message it came from.
 */
#include "devices/link/CmdMsg.h"

#include <cstring>
#include <new>

#include "devices/link/KestroDev.h"
#include "foundation/Serial.h"

// Lent data is not deleted; resetting the record drops DataHold, which releases this message's
// hold on the lender's bytes. A freed message can be reused or freed again.
void FreeCmdMsg(CMDMSG* m) {
    if (!m) return;
    delete[] m->pPara;
    delete[] m->pMsg;
    if (!m->DataLent) delete[] m->pData;
    *m = CMDMSG{};
}

void FreeCmdResult(CmdResult* r) {
    if (!r) return;
    delete[] r->pMsg;
    delete[] r->pData;
    *r = CmdResult{};
}

void SerialCmdMsg(const CMDMSG& m, CSerial& s) {
    s << m.Cmd << m.ParaLen;
    if (m.ParaLen) s.SerialInBuff(m.ParaLen, m.pPara);
    s << m.ResultLen << m.Status << m.MsgLen;
    if (m.MsgLen) s.SerialInBuff(m.MsgLen, m.pMsg);
    s << m.DataLen;
    if (m.DataLen) s.SerialInBuff(m.DataLen, m.pData);
}

namespace {
struct NoMemory {};

// A block of n bytes read from the stream; the length is checked against what the stream
// holds before anything is allocated.
uint8_t* ReadBlock(CSerial& s, uint32_t n) {
    if (n > s.GetLength()) s.SerialOutBuff(n, nullptr);   // throws: the stream ends early
    auto* p = new (std::nothrow) uint8_t[n];
    if (!p) throw NoMemory{};
    s.SerialOutBuff(n, p);
    return p;
}
}  // namespace

int UnSerialCmdMsg(CSerial& s, CKestroDev* dev, CMDMSG* m) {
    *m = CMDMSG{};
    // Without a device, errors go to the global log.
    CLogMsg& log = dev ? static_cast<CLogMsg&>(*dev) : GlobalLog();
    try {
        s >> m->Cmd >> m->ParaLen;
        if (m->ParaLen) m->pPara = ReadBlock(s, m->ParaLen);
        s >> m->ResultLen;
        // A ResultLen of 0 means that no result block follows, so status and lengths stay zero.
        // Other values are not compared with the lengths that follow.
        if (m->ResultLen) {
            s >> m->Status >> m->MsgLen;
            if (m->MsgLen) m->pMsg = ReadBlock(s, m->MsgLen);
            s >> m->DataLen;
            if (m->DataLen) m->pData = ReadBlock(s, m->DataLen);
        }
        return 0;
    } catch (NoMemory&) {
        // A length may already be set while its block is still null; freeing resets both, so the
        // caller gets an empty message.
        FreeCmdMsg(m);
        return -21;
    } catch (CNVException&) {
        log.Log(LOG_ERROR, "UnSerialCmdMsg Error");
        FreeCmdMsg(m);
        return -15;
    } catch (...) {
        log.Log(LOG_ERROR, "UnSerialCmdMsg Error: Undefined Exception Happened");
        FreeCmdMsg(m);
        return -21;
    }
}

// Either both blocks are copied or the record is emptied again, status included. Blocks already in
// r are overwritten, not freed.
int CopyCmdResult(const CMDMSG& reply, CmdResult* r) {
    if (!r) return 0;
    *r = CmdResult{};
    r->Status = reply.Status;
    if (reply.MsgLen && reply.pMsg) {
        r->pMsg = new (std::nothrow) uint8_t[reply.MsgLen];
        if (!r->pMsg) {
            FreeCmdResult(r);
            return -21;
        }
        std::memcpy(r->pMsg, reply.pMsg, reply.MsgLen);
        r->MsgLen = reply.MsgLen;
    }
    if (reply.DataLen && reply.pData) {
        r->pData = new (std::nothrow) uint8_t[reply.DataLen];
        if (!r->pData) {
            FreeCmdResult(r);
            return -21;
        }
        std::memcpy(r->pData, reply.pData, reply.DataLen);
        r->DataLen = reply.DataLen;
    }
    return 0;
}
