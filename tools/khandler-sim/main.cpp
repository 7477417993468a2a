// khandler-sim: an automatic handler on the K link, over a pseudo-terminal.
//
// Opens a pseudo-terminal and prints (and, with --pty-file, writes) the path of its slave
// side: the PC's K link opens that path as its serial line ([KProtocal] CommUartDevice).
// When the PC asks for the module enables it answers them and puts chips into every
// configured module (a ready frame each); each done frame of the PC is logged with the
// sockets' pass/fail bins, and after --swap-ms the module gets its next chips. The PC writes
// each frame several times, 200 ms apart: a command that comes within --repeat-ms of the
// same command before it is one of its repetitions and passed over (a repeated query would
// otherwise report chips again that the PC has already taken). With --lot N
// the handler stops after N chip loads have their results; else it runs until SIGTERM.
//
// Written from the wire format alone:
//   PC -> handler   AA 01 FE 00  ask for the module enables;  AA 02 FD 00  the PC is ready;
//                   (F9+m) b1..b8 x  done of module m (1..6): per socket 1 pass, 2 fail;
//                   a done frame of a module without chips in place is passed over.
//   handler -> PC   AA (n+3) n e1..en x  the enables (a socket mask per module, A first);
//                   (F9+m) b1..b8 x  chips ready in module m.
//   x is the XOR of the bytes before it. The PC writes each frame several times.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kModules = 6;
volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

uint8_t Xor(const uint8_t* data, size_t length) {
    uint8_t x = 0;
    for (size_t i = 0; i < length; ++i) x ^= data[i];
    return x;
}

struct Module {
    int sockets = 0;         // 0: not configured
    bool inPlace = false;    // chips loaded, their result not yet in
    int64_t nextLoadMs = -1; // when the next chips go in (-1: not planned)
    int loads = 0;
    int repeatsLeft = 0;      // repetitions of the last ready frame still to write
    int64_t nextRepeatMs = -1;
};

constexpr int kReadyRepeatMs = 200;   // between the repetitions of a ready frame

struct Options {
    std::string ptyFile;
    long lot = 0;  // chip loads in the lot; 0: endless
    int swapMs = 1500;
    int repeatMs = 400;   // a command this soon after the same one repeats it
    int readyRepeats = 1; // times each ready frame is written
    Module modules[kModules];
};

void Usage() {
    std::fprintf(stderr,
                 "usage: khandler-sim [--modules A:8,B:1,...] [--lot N] [--swap-ms MS] [--repeat-ms MS]\n"
                 "                    [--ready-repeats N] [--pty-file PATH]\n"
                 "  --modules   the handler's modules (A to F) and their sockets (1 to 8); default A:8\n"
                 "  --lot       chip loads to run, then end (default 0: until SIGTERM)\n"
                 "  --swap-ms   pause between a module's result and its next chips (default 1500)\n"
                 "  --repeat-ms a command of the PC this soon after the same one is its repetition (default 400)\n"
                 "  --ready-repeats  write each ready frame N times, 200 ms apart (default 1)\n"
                 "  --pty-file  write the pseudo-terminal's path to this file\n");
}

bool ParseInt(const char* text, long lo, long hi, long& out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!text[0] || *end || v < lo || v > hi) return false;
    out = v;
    return true;
}

bool ParseModules(const std::string& text, Options& o) {
    for (Module& m : o.modules) m.sockets = 0;
    size_t pos = 0;
    while (pos <= text.size()) {
        const size_t comma = text.find(',', pos);
        const std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        long n = 0;
        if (item.size() < 3 || item[0] < 'A' || item[0] >= 'A' + kModules || item[1] != ':' ||
            !ParseInt(item.c_str() + 2, 1, 8, n))
            return false;
        o.modules[item[0] - 'A'].sockets = int(n);
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return true;
}

class Handler {
public:
    Handler(int master, Options& o) : m_fd(master), m_o(o) {}

    // Feeds received bytes through the frame reader.
    void Take(const uint8_t* data, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            m_buf.push_back(data[i]);
            if (m_buf.size() == 1 && m_buf[0] != 0xAA && m_buf[0] < 0xFA) {
                m_buf.clear();  // not the start of a frame
                continue;
            }
            const size_t want = m_buf[0] == 0xAA ? 4 : 10;
            if (m_buf.size() < want) continue;
            if (m_buf[0] == 0xAA) Command(m_buf);
            else Done(m_buf);
            m_buf.clear();
        }
    }

    // Loads the modules whose swap pause is over.
    void Tick() {
        const int64_t now = NowMs();
        for (int i = 0; i < kModules; ++i) {
            Module& m = m_o.modules[i];
            if (m.repeatsLeft > 0 && m.inPlace && now >= m.nextRepeatMs) {
                --m.repeatsLeft;
                m.nextRepeatMs = now + kReadyRepeatMs;
                RepeatReady(i);
            }
            if (m.nextLoadMs >= 0 && now >= m.nextLoadMs) {
                m.nextLoadMs = -1;
                if (Load(i)) SendReady(i);
            }
        }
    }

    bool LotDone() const { return m_o.lot > 0 && m_results >= m_o.lot; }

    void Summary(const char* why) {
        std::printf("khandler-sim: %s: %ld results, %ld sockets passed, %ld failed\n", why, m_results, m_pass, m_fail);
    }

private:
    int m_fd;
    Options& m_o;
    std::vector<uint8_t> m_buf;
    long m_loads = 0;
    long m_results = 0;
    long m_pass = 0;
    long m_fail = 0;
    int64_t m_lastCommandMs[256];
    bool m_commandSeen[256] = {};

    static uint8_t Mask(int sockets) { return uint8_t((1u << sockets) - 1u); }

    void Send(std::vector<uint8_t> frame) {
        frame.push_back(Xor(frame.data(), frame.size()));
        size_t done = 0;
        const int64_t end = NowMs() + 2000;
        while (done < frame.size() && NowMs() < end) {
            const ssize_t w = ::write(m_fd, frame.data() + done, frame.size() - done);
            if (w > 0) {
                done += size_t(w);
                continue;
            }
            pollfd p{m_fd, POLLOUT, 0};
            poll(&p, 1, 100);
        }
        if (done < frame.size()) std::printf("khandler-sim: the line takes no bytes, a frame was lost\n");
    }

    bool Load(int i) {
        Module& m = m_o.modules[i];
        if (m.sockets == 0 || m.inPlace) return m.inPlace;
        if (m_o.lot > 0 && m_loads >= m_o.lot) return false;
        m.inPlace = true;
        ++m.loads;
        ++m_loads;
        std::printf("khandler-sim: module %c: chips loaded (load %d)\n", char('A' + i), m.loads);
        return true;
    }

    std::vector<uint8_t> ReadyFrame(int i) const {
        std::vector<uint8_t> f{uint8_t(0xFA + i)};
        for (int s = 0; s < 8; ++s) f.push_back(s < m_o.modules[i].sockets ? 1 : 0);
        return f;
    }

    void SendReady(int i) {
        Send(ReadyFrame(i));
        // The repetitions follow from Tick, so the line is read between them.
        m_o.modules[i].repeatsLeft = m_o.readyRepeats - 1;
        m_o.modules[i].nextRepeatMs = NowMs() + kReadyRepeatMs;
        std::printf("khandler-sim: module %c ready\n", char('A' + i));
    }

    void RepeatReady(int i) {
        Send(ReadyFrame(i));
        std::printf("khandler-sim: module %c ready (repeated)\n", char('A' + i));
    }

    // AA c ~c 00: a command of the PC.
    void Command(const std::vector<uint8_t>& f) {
        if (uint8_t(f[1] ^ f[2]) != 0xFF || f[3] != 0) {
            std::printf("khandler-sim: damaged command %02X %02X %02X %02X, discarded\n", f[0], f[1], f[2], f[3]);
            return;
        }
        const int64_t now = NowMs();
        const bool repetition = m_commandSeen[f[1]] && now - m_lastCommandMs[f[1]] <= m_o.repeatMs;
        m_commandSeen[f[1]] = true;
        m_lastCommandMs[f[1]] = now;
        if (repetition) return;
        if (f[1] == 0x01) Enables();
        else if (f[1] == 0x02) std::printf("khandler-sim: the PC is ready\n");
        else std::printf("khandler-sim: unknown command 0x%02X\n", f[1]);
    }

    // The PC connected (or connected again): the enables, then chips into every module.
    void Enables() {
        int count = 0;
        for (int i = 0; i < kModules; ++i)
            if (m_o.modules[i].sockets) count = i + 1;
        std::vector<uint8_t> f{0xAA, uint8_t(count + 3), uint8_t(count)};
        for (int i = 0; i < count; ++i) f.push_back(Mask(m_o.modules[i].sockets));
        Send(f);
        std::printf("khandler-sim: the PC asked for the module enables, %d modules sent\n", count);
        for (int i = 0; i < kModules; ++i) {
            m_o.modules[i].nextLoadMs = -1;
            if (Load(i)) SendReady(i);
        }
    }

    void Done(const std::vector<uint8_t>& f) {
        if (Xor(f.data(), f.size() - 1) != f.back()) {
            std::printf("khandler-sim: done frame with a bad XOR byte, discarded\n");
            return;
        }
        const int i = f[0] - 0xFA;
        Module& m = m_o.modules[i];
        // The PC sends each done frame several times: only the first one of a load counts.
        if (!m.inPlace) return;
        m.inPlace = false;
        ++m_results;
        std::string bins;
        int pass = 0, fail = 0;
        for (int s = 0; s < m.sockets; ++s) {
            const bool ok = f[1 + s] == 1;
            bins += ok ? 'P' : 'F';
            (ok ? pass : fail)++;
        }
        m_pass += pass;
        m_fail += fail;
        std::printf("khandler-sim: result module %c load %d: %s pass %d fail %d\n", char('A' + i), m.loads,
                    bins.c_str(), pass, fail);
        m.nextLoadMs = NowMs() + m_o.swapMs;
    }
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    o.modules[0].sockets = 8;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        long n = 0;
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--help" || a == "-h") {
            Usage();
            return 0;
        } else if (a == "--modules" && v && ParseModules(v, o)) {
        } else if (a == "--lot" && v && ParseInt(v, 0, 1000000000, n)) {
            o.lot = n;
        } else if (a == "--swap-ms" && v && ParseInt(v, 0, 600000, n)) {
            o.swapMs = int(n);
        } else if (a == "--repeat-ms" && v && ParseInt(v, 0, 600000, n)) {
            o.repeatMs = int(n);
        } else if (a == "--ready-repeats" && v && ParseInt(v, 1, 10, n)) {
            o.readyRepeats = int(n);
        } else if (a == "--pty-file" && v) {
            o.ptyFile = v;
        } else {
            std::fprintf(stderr, "khandler-sim: bad option %s%s%s\n", a.c_str(), v ? " " : "", v ? v : "");
            Usage();
            return 2;
        }
        ++i;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("khandler-sim: posix_openpt");
        return 1;
    }
    const char* name = ptsname(master);
    if (!name) {
        std::perror("khandler-sim: ptsname");
        return 1;
    }
    const std::string path = name;
    // Keep a slave descriptor open, raw: the master never reads a hang-up while the PC is
    // away, and nothing written before the PC sets the line up is echoed back.
    const int slave = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0) {
        std::perror("khandler-sim: open slave");
        return 1;
    }
    termios tio{};
    if (tcgetattr(slave, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    if (!o.ptyFile.empty()) {
        const std::string tmp = o.ptyFile + ".tmp";
        FILE* f = std::fopen(tmp.c_str(), "w");
        if (!f || std::fprintf(f, "%s\n", path.c_str()) < 0 || std::fclose(f) != 0 ||
            std::rename(tmp.c_str(), o.ptyFile.c_str()) != 0) {
            std::fprintf(stderr, "khandler-sim: cannot write %s\n", o.ptyFile.c_str());
            return 1;
        }
    }
    struct sigaction sa{};
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    std::string modules;
    for (int i = 0; i < kModules; ++i)
        if (o.modules[i].sockets) modules += std::string(modules.empty() ? "" : ",") + char('A' + i) + ":" +
                                             std::to_string(o.modules[i].sockets);
    std::printf("khandler-sim: K handler on %s, modules %s, lot %s\n", path.c_str(), modules.c_str(),
                o.lot > 0 ? std::to_string(o.lot).c_str() : "endless");

    Handler h(master, o);
    // Once the lot is done the PC still repeats its last done frame: the line stays open
    // until it has been quiet for a while (at most 10 s), so that no write of the PC fails.
    constexpr int64_t kQuietMs = 1500, kLingerMs = 10000;
    int64_t lastBytesMs = NowMs(), lotDoneMs = -1;
    while (!g_stop) {
        if (lotDoneMs < 0 && h.LotDone()) lotDoneMs = NowMs();
        if (lotDoneMs >= 0 && (NowMs() - lastBytesMs >= kQuietMs || NowMs() - lotDoneMs >= kLingerMs)) break;
        pollfd p{master, POLLIN, 0};
        const int r = poll(&p, 1, 100);
        if (r > 0 && (p.revents & POLLIN)) {
            uint8_t data[256];
            const ssize_t n = ::read(master, data, sizeof data);
            if (n > 0) {
                lastBytesMs = NowMs();
                h.Take(data, size_t(n));
            }
        } else if (r > 0) {
            usleep(100 * 1000);  // a hang-up or an error: no busy loop while it lasts
        }
        if (lotDoneMs < 0) h.Tick();
    }
    h.Summary(lotDoneMs >= 0 ? "lot done" : "stopped");
    close(slave);
    close(master);
    return 0;
}
