// The main window's log filter over a long run's log: [records] records (100,000) of eight
// sites in the main log's HTML form. Measured, best of three: reading the file back into
// plain lines (the baseline) and choosing a site (the whole refill: read, one model reset,
// the proxy's pass, the view's layout).
// Headline: milliseconds of the site choice minus the file read (model and filter), goal
// well under 100.
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <string>
#include <vector>

#include "bench/LongLog.h"
#include "platform/Files.h"
#include "shell/LogFilter.h"
#include "shell/LogView.h"

namespace {
using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }
}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const int records = argc > 1 ? std::atoi(argv[1]) : 100000;
    const std::string dir =
        fsx::Join(std::filesystem::temp_directory_path().string(), "bench_logfilter_" + std::to_string(getpid()));
    fsx::MakeDirs(dir);
    const std::string path = fsx::Join(dir, "log.html");
    benchlog::WriteLongLog(path, records);
    double read = 1e9, choose = 1e9;
    size_t lines = 0;
    int shown = 0;
    CLogView view;
    view.resize(900, 500);
    view.show();
    view.SetLogFilePath(QString::fromStdString(path));
    for (int round = 0; round < 3; ++round) {
        std::vector<std::string> got;
        auto t0 = Clock::now();
        ReadLogFileLines(path, got);
        read = std::min(read, Ms(t0));
        lines = got.size();
        t0 = Clock::now();
        view.ApplyFilter(QStringLiteral("[Site:Gang-3"), true);
        while (view.Refilling()) QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        QApplication::processEvents();
        choose = std::min(choose, Ms(t0));
        shown = view.count();
    }
    fsx::RemoveTree(dir);
    const bool ok = lines == size_t(records) && shown > records / 9;
    std::printf("%d records: file read %.1f ms (%zu lines), site chosen %.1f ms (%d lines shown)%s\n", records, read,
                lines, choose, shown, ok ? "" : " FAILED");
    std::printf("bench logfilter: %.1f\n", std::max(0.0, choose - read));
    return ok ? 0 : 1;
}
