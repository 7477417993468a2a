// CHtmlLogWriter: an HTML file that stays a complete document at every moment. The file
// starts as a copy of a template that ends with the closing tail; every piece is written
// in front of the tail and the tail is written again behind it, in one indivisible append.
// The main log of a run and the HTML reports are written this way.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/CString.h"

class CHtmlLogWriter {
public:
    // The last bytes of every template and of every file the writer keeps.
    static constexpr std::string_view kTail = "<hr/>\r\n</div>\r\n</body>\r\n</html>";
    // Texts of this many characters or more are not written by WriteLog.
    static constexpr size_t kTextMax = 2047;

    CHtmlLogWriter() = default;
    CHtmlLogWriter(const CHtmlLogWriter&) = delete;
    CHtmlLogWriter& operator=(const CHtmlLogWriter&) = delete;
    ~CHtmlLogWriter();

    // The document a log starts as when its template is missing or damaged (the tail
    // follows).
    static constexpr std::string_view kPlainLog =
        "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<meta charset=\"utf-8\"/>\r\n<title>Tessaro log</title>\r\n"
        "</head>\r\n<body>\r\n<div>\r\n";

    // Creates or truncates the file and copies the log template (or the report template
    // when report is set) into it. A log whose template is missing, unreadable or does not
    // end with the closing tail starts as the plain document instead (PlainTemplate() says
    // so). 1, or 0 when the file cannot be created or written, or for a report without
    // its template.
    int Open(const char* path, int report);
    bool PlainTemplate() const { return m_plain; }
    void Close();
    bool IsOpen() const { return m_size.load() > 0; }
    const std::string& GetFilePath() const { return m_path; }
    // Length of the file in bytes (0 when not open).
    int64_t GetLength() const;

    // Inserts markup before the tail. 1, or 0 when the file is not open or the write fails.
    int AppendHtml(std::string_view html);
    // One log line: an optional time paragraph and the text paragraph (classes lognormal,
    // logwarning, logerror by type). The text is plain text: it is escaped, never used as
    // a format. 0 when the text is 2047 characters or more (nothing written).
    int WriteLog(int type, const char* text);

    void SetTimeStamp(int flag) { m_timeStamp = flag; }
    int GetTimeStamp() const { return m_timeStamp; }

private:
    int AppendLocked(std::string_view html);

    std::atomic<int> m_timeStamp{1};
    std::mutex m_lock;
    int m_tailLength = 0;
    bool m_plain = false;
    int m_fd = -1;
    std::atomic<int64_t> m_size{0};  // read without the lock by the size check
    std::string m_path;
};

// One plain paragraph; blanks and CR-LF pairs become "&nbsp". 1, or 0 without a writer.
int WriteText(CHtmlLogWriter* writer, const char* text);

// Sections of the main log (do nothing and give 0 when no main log file is open).
int WriteConfigInfoBegin();
int WriteConfigInfoEnd();
int WriteAdapterInfoBegin();
int WriteAdapterInfoEnd();
int WriteMainLogConfigLine(const char* text);
int WriteMainLogAdapterLine(const char* text);

// "<program folder>/data/LogTemplet.html" and "<program folder>/data/ReportTemplet.html";
// when the program folder has none, the one in "data/" beside the executable.
CString GetLogTemplatePath();
CString GetReportTemplatePath();

// Plain text made safe for HTML: &, < and > become entities.
std::string HtmlEscape(std::string_view text);
