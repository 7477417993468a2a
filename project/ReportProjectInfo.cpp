/*
 * Holds one process-wide sink pointer in an atomic, so access needs no lock.
 */
#include "project/ReportProjectInfo.h"

#include <atomic>

namespace {
std::atomic<IReportProjectInfo*> g_sink{nullptr};
}

void SetReportProjectInfo(IReportProjectInfo* sink) { g_sink.store(sink); }
IReportProjectInfo* GetReportProjectInfo() { return g_sink.load(); }
