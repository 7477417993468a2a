// What a programmer sends the PC: its messages as the link reads them off the wire
// (UnSerialCmdMsg), and its requests as the PC serves them (buffer reads and writes,
// progress, log texts, driver configuration, socket status, file reads, custom commands,
// security) on a device with no site or project. Every one is read, answered or refused.
#include <algorithm>

#include "devices/link/CmdMsg.h"
#include "devices/link/DevNet.h"
#include "foundation/Serial.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const uint32_t codes[] = {151, 152, 153, 154, 156, 157, 158, 159, 160, 163, 164, 155};
    static CKestroDev* dev = new CDevNet();  // never opened: nothing is sent
    if (data[0] & 0x80) {
        CSerial s;
        if (size > 1) s.SerialInBuff(uint32_t(size - 1), data + 1);
        CMDMSG m;
        if (UnSerialCmdMsg(s, dev, &m) == 0) FreeCmdMsg(&m);
        return 0;
    }
    CMDMSG request, answer;
    request.Cmd = codes[data[0] % (sizeof codes / sizeof codes[0])];
    request.ParaLen = uint32_t(size - 1);
    request.pPara = new uint8_t[size];
    std::copy(data + 1, data + size, request.pPara);
    dev->DispatchCmdMsg(&answer, &request);
    FreeCmdMsg(&request);
    FreeCmdMsg(&answer);
    return 0;
}
