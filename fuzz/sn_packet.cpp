// The serial-number server's packets as the client reads them: the packet check (the 8-bit
// sum is repaired so the length and signature checks are what decides), the parameters
// text, the check-by-UID reply block, a serial number's groups and its SNGenInfo.
#include "perchip/snserver/SNDataFile.h"
#include "perchip/snserver/SNPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t* p = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 6) {
    case 0: {
        std::vector<uint8_t> packet(p, p + n);
        if (!packet.empty()) packet.back() = snnet::Sum8(packet.data(), packet.size() - 1);
        snnet::CheckPacket(packet.data(), packet.size());
        break;
    }
    case 1: {
        snnet::SNParameters params;
        snnet::ParseParameters(p, n, params);
        break;
    }
    case 2: {
        snnet::UIDCheckReply reply;
        CString why;
        snnet::ParseUIDCheckReply(p, n, reply, why);
        break;
    }
    case 3: {
        std::vector<snnet::SNGroup> groups;
        size_t used = 0;
        snnet::ReadSNGroups(p, n, groups, used);
        break;
    }
    case 4: {
        CString json;
        uint32_t groups = 0;
        sndata::BuildSNGenInfo(p, n, (data[0] & 0x80) != 0, json, groups);
        break;
    }
    default:
        snnet::PayloadText(p, n);
        break;
    }
    return 0;
}
