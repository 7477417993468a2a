/*
 * Formats each report line in a stack buffer, adds CR-LF and hands it to PutLine, which for a file
 * writes and flushes it, or does nothing while no file is open.
 */
#include "jobs/reports/ReportLog.h"

#include <cstdarg>

void IReportlog::Print(const char* format, ...) {
    char line[kLineMax + 1 + 2];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(line, kLineMax + 1, format, ap);
    va_end(ap);
    // At most 2046 characters pass, so the line feed lands at index 2047 at the latest.
    if (n < 0 || n >= kLineMax) return;
    line[n] = '\r';
    line[n + 1] = '\n';
    PutLine(std::string_view(line, size_t(n) + 2));
}

CReporterFile::~CReporterFile() { Close(); }

int CReporterFile::Open(const char* path) {
    Close();
    m_file = path ? std::fopen(path, "wb") : nullptr;
    return m_file ? 0 : -1;
}

void CReporterFile::Close() {
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
}

void CReporterFile::PutLine(std::string_view line) {
    if (!m_file) return;
    std::fwrite(line.data(), 1, line.size(), m_file);
    std::fflush(m_file);
}
