#include "devices/IReporter.h"

#include <atomic>

static std::atomic<IReporter*> g_reporter{nullptr};

IReporter* ReporterInstance() { return g_reporter.load(); }
void SetReporterInstance(IReporter* reporter) { g_reporter.store(reporter); }
