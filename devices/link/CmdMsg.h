// Command messages: what the PC and a programmer exchange. A command goes out as one
// message; the programmer answers with requests that the PC serves and ends with a final
// reply whose status byte is the command's result.
#pragma once
#include <cstdint>
#include <memory>

class CSerial;
class CKestroDev;

struct CMDMSG {
    uint32_t Cmd = 0;        // command or request code; 0 in a reply
    uint32_t ParaLen = 0;
    uint8_t* pPara = nullptr;   // owned, new[]
    uint32_t ResultLen = 0;  // message length + data length + 6 when sent
    uint8_t Status = 0;
    uint8_t MsgLen = 0;
    uint8_t* pMsg = nullptr;    // owned, new[]
    uint32_t DataLen = 0;
    uint8_t* pData = nullptr;   // owned, new[], unless DataLent
    bool DataLent = false;      // pData is borrowed (bytes the chip buffer lent): never freed
    std::shared_ptr<void> DataHold;   // keeps lent bytes in place until the message is freed
};

// The final reply of a command as handed to the caller of DoCmd; free with FreeCmdResult.
struct CmdResult {
    uint8_t Status = 0;
    uint8_t MsgLen = 0;
    uint8_t* pMsg = nullptr;
    uint32_t DataLen = 0;
    uint8_t* pData = nullptr;
};

void FreeCmdMsg(CMDMSG* m);
void FreeCmdResult(CmdResult* r);
// Appends the byte form; the result block is written whatever the result length says.
void SerialCmdMsg(const CMDMSG& m, CSerial& s);
// 0, -21 (no memory) or -15 (malformed bytes). m is zeroed first and freed on failure.
int UnSerialCmdMsg(CSerial& s, CKestroDev* dev, CMDMSG* m);
// 0 or -21; a null record is ignored.
int CopyCmdResult(const CMDMSG& reply, CmdResult* r);
