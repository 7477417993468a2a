// What the GUI-stall scenes share: the ping that measures the GUI thread's longest
// wall-clock stall, the event pump, and a program folder of the scene's own.
#pragma once
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Files.h"

namespace guistall {

namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;

inline double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

[[noreturn]] inline void Fail(const std::string& what) {
    std::fprintf(stderr, "bench gui_stall: %s\n", what.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

inline bool Pump(const std::function<bool()>& pred, int ms) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Pings the GUI thread every 20 ms from a thread of its own; the longest time a ping
// waited to be taken.
class StallMeter {
public:
    ~StallMeter() { Stop(); }
    void Start() {
        m_worst = m_worstCpu = 0;
        m_lastCpu = -1;
        m_run = true;
        m_thread = std::thread([this] {
            while (m_run) {
                const Clock::time_point sent = Clock::now();
                ++m_sent;
                QMetaObject::invokeMethod(
                    qApp,
                    [this, sent] {
                        const double late = MsSince(sent);
                        const double cpu = GuiCpuMs();
                        std::lock_guard<std::mutex> g(m_lock);
                        if (m_lastCpu >= 0) m_worstCpu = std::max(m_worstCpu, cpu - m_lastCpu);
                        m_lastCpu = cpu;
                        m_worst = std::max(m_worst, late);
                        ++m_taken;
                    },
                    Qt::QueuedConnection);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    // Stops pinging once every ping was taken; the longest wait in ms.
    double Stop() {
        if (!m_thread.joinable()) return Worst();
        m_run = false;
        m_thread.join();
        Pump([this] { return m_taken.load() == m_sent.load(); }, 30000);
        LongestWork() = std::max(LongestWork(), WorstCpu());
        return Worst();
    }
    double Worst() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_worst;
    }
    // The most CPU time the GUI thread spent between two pings it took: work on the GUI
    // thread, where a stall well above it is time the thread waited or was not scheduled.
    double WorstCpu() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_worstCpu;
    }
    // The largest WorstCpu of the meters stopped in this process.
    static double& LongestWork() {
        static double ms = 0;
        return ms;
    }
    static double GuiCpuMs() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1000 + double(t.tv_nsec) / 1e6;
    }

private:
    std::thread m_thread;
    std::atomic<bool> m_run{false};
    std::atomic<long> m_sent{0}, m_taken{0};
    std::mutex m_lock;
    double m_worst = 0;
    double m_worstCpu = 0;
    double m_lastCpu = -1;
};

// Where the build put the programs and the sources (the bench runs from build/bench).
inline std::string BuildDir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path().string(); }

inline void WriteFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A program folder of the scene's own, as on a bench PC: the data folder, the device
// libraries, the edition's pictures and the programmer-software folder named.
inline std::string ProgramFolder() {
    std::string home = (fs::temp_directory_path() / "tessaro-gui-stall-XXXXXX").string();
    if (!::mkdtemp(home.data())) Fail("making the program folder");
    ::setenv("TESSARO_HOME", home.c_str(), 1);
    const std::string build = BuildDir();
    std::error_code ec;
    fs::copy(fs::path(BENCH_SOURCE_DIR) / "data", fs::path(home) / "data", fs::copy_options::recursive, ec);
    for (const char* lib : {"libvelbin.so", "libfrostid.so"})
        fs::copy_file(build + "/bin/" + lib, fsx::Join(home, lib), fs::copy_options::overwrite_existing, ec);
    for (const char* archive : {"Norv.ares", "Quor.ares"})
        fs::copy_file(build + "/bin/data/" + archive, fsx::Join(home, std::string("data/") + archive),
                      fs::copy_options::overwrite_existing, ec);
    WriteFile(fsx::Join(home, "mes/StdMes.ini"), "[Config]\nKestroPath=" + fsx::Join(build, "Kestro") + "\n");
    return home;
}

}  // namespace guistall
