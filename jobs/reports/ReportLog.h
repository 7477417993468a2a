// Text reports go out line by line through IReportlog: the reporter window, the run-status
// window and a plain file (CReporterFile) each take the lines their own way.
#pragma once
#include <cstdio>
#include <string_view>

#include "platform/CString.h"

class IReportlog {
public:
    // Lines of this many characters or more are dropped whole.
    static constexpr int kLineMax = 2047;

    virtual ~IReportlog() = default;
    // Formats one line (printf style) and hands it on with CR-LF appended; a line of
    // kLineMax characters or more is dropped.
    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));

protected:
    // One formatted line, CR-LF included.
    virtual void PutLine(std::string_view line) = 0;
};

// Lines into a file, each written and flushed at once.
class CReporterFile : public IReportlog {
public:
    CReporterFile() = default;
    CReporterFile(const CReporterFile&) = delete;
    CReporterFile& operator=(const CReporterFile&) = delete;
    ~CReporterFile() override;
    // Creates (truncating) the file: 0, or -1 when it cannot be made.
    int Open(const char* path);
    void Close();
    bool IsOpen() const { return m_file != nullptr; }

protected:
    void PutLine(std::string_view line) override;

private:
    std::FILE* m_file = nullptr;
};

// Lines gathered into one text (tests, and windows that show the whole text at once).
class CReportText : public IReportlog {
public:
    const CString& Text() const { return m_text; }
    void Clear() { m_text.Empty(); }

protected:
    void PutLine(std::string_view line) override { m_text.str().append(line); }

private:
    CString m_text;
};
