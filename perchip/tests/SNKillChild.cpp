// The child of the kill test: takes up the run of an SNC file and "programs" chips in a loop
// until it is killed. Every step is appended to the event log before or after the provider
// call as a real job would order it:
//   "F n" after index n was handed out, "R n" before a failed chip's n goes back,
//   "P n" after the chip with n passed.
// Exit codes: 2 the file did not load, 3 the range is used up, 4 no serial number.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "foundation/RemoteSink.h"
#include "foundation/Serial.h"
#include "perchip/sn/MultiChipSN.h"

namespace {

class QuietProvider : public CMultiChipSN {
public:
    void LogV(int, const char*, va_list) override {}
};

// Each event is one record of 16 bytes: appended at a multiple of 16, it never straddles a
// page of the file, so a kill cannot tear it (a write split at a page boundary can stop
// half done when the process is killed, leaving half a line the next record runs on from).
constexpr int kRecordBytes = 16;

void Event(int fd, char kind, uint32_t index) {
    char line[kRecordBytes + 1];
    const int n = std::snprintf(line, sizeof line, "%c %13u\n", kind, index);
    if (n != kRecordBytes || ::write(fd, line, size_t(n)) != n) std::_Exit(5);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 1;
    // No operator: a saved queue is taken up again without asking.
    ServerRunning = 1;
    const int fd = ::open(argv[2], O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0) return 1;
    QuietProvider sn;
    if (!sn.LoadSNCFile(argv[1]) || !sn.LoadSNGenerator()) return 2;
    std::mt19937 random(uint32_t(std::strtoul(argv[3], nullptr, 10)));
    for (;;) {
        CSerial data;
        uint32_t index = 0;
        const int r = sn.FetchSN(index, "DMQU15050300001", int(random() % 8), data);
        if (r == SN_RANGE_USED_UP) return 3;
        if (r != 0) return 4;
        Event(fd, 'F', index);
        if (random() % 4 == 0) {
            Event(fd, 'R', index);
            sn.PutToReuseQueue(index);
        } else {
            sn.TellSNResult(int(index), 1);
            Event(fd, 'P', index);
        }
    }
}
