#include "foundation/HtmlLogWriter.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/LogMsg.h"
#include "platform/Files.h"
#include "platform/Time.h"

namespace {

bool WriteAllAt(int fd, const char* p, size_t n, int64_t at) {
    while (n > 0) {
        ssize_t w = pwrite(fd, p, n, off_t(at));
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= size_t(w);
        at += w;
    }
    return true;
}

// Blanks (and, for plain paragraphs, CR-LF pairs) become "&nbsp", without a semicolon:
// this is how the log has always shown them.
std::string Blanks(std::string_view text, bool lineBreaks) {
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ') {
            out += "&nbsp";
        } else if (lineBreaks && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += "&nbsp";
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

CString TimeText() {
    LocalTime t = GetLocalTime();
    return CString::Formatted("[%d/%02d/%02d %02d:%02d:%02d]", t.year, t.month, t.day, t.hour,
                              t.minute, t.second);
}

int AppendToMainLog(std::string_view html) {
    auto w = GetMainLogWriter();
    return w ? w->AppendHtml(html) : 0;
}

}  // namespace

std::string HtmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

CHtmlLogWriter::~CHtmlLogWriter() { Close(); }

void CHtmlLogWriter::Close() {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_size = 0;
}

int64_t CHtmlLogWriter::GetLength() const { return m_size.load(); }

int CHtmlLogWriter::Open(const char* path, int report) {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_size = 0;
    m_tailLength = 0;
    if (!path || !*path) return 0;
    m_path = path;
    m_plain = false;
    std::string tmpl;
    const CString tmplPath = report ? GetReportTemplatePath() : GetLogTemplatePath();
    // A template without the closing tail would have its last bytes overwritten by the
    // first append and leave a broken document: refuse it. A log goes on without it, in a
    // plain document; a report needs its own.
    if (!fsx::ReadFile(tmplPath.str(), tmpl) || tmpl.size() < kTail.size() ||
        std::string_view(tmpl).substr(tmpl.size() - kTail.size()) != kTail) {
        if (report) return 0;
        tmpl = std::string(kPlainLog).append(kTail);
        m_plain = true;
    }
    const bool existed = fsx::Exists(path);
    m_fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_fd < 0) return 0;
    if (!WriteAllAt(m_fd, tmpl.data(), tmpl.size(), 0)) {
        // A full disk: no empty file left behind for every later try.
        ::close(m_fd);
        m_fd = -1;
        if (!existed) ::unlink(path);
        return 0;
    }
    m_size = int64_t(tmpl.size());
    m_tailLength = int(kTail.size());
    return 1;
}

int CHtmlLogWriter::AppendLocked(std::string_view html) {
    if (m_fd < 0 || m_tailLength == 0) return 0;
    // Text and tail in one write at the place of the old tail: a reader sees the old
    // document or the new one.
    std::string piece;
    piece.reserve(html.size() + kTail.size());
    piece.append(html);
    piece.append(kTail);
    int64_t at = m_size.load() - m_tailLength;
    if (!WriteAllAt(m_fd, piece.data(), piece.size(), at)) {
        // A full disk wrote part of the piece, over the tail: the file goes back to the
        // last whole document (the tail is rewritten in place, which needs no new space),
        // and the next append tries again from there once there is room.
        if (::ftruncate(m_fd, off_t(m_size.load())) != 0 ||
            !WriteAllAt(m_fd, kTail.data(), kTail.size(), at))
            DebugTrace("Log: %s could not be restored after a failed write\n", m_path.c_str());
        return 0;
    }
    m_size = at + int64_t(piece.size());
    return 1;
}

int CHtmlLogWriter::AppendHtml(std::string_view html) {
    std::lock_guard<std::mutex> g(m_lock);
    return AppendLocked(html);
}

int CHtmlLogWriter::WriteLog(int type, const char* text) {
    if (!text) text = "";
    std::string_view t(text);
    if (t.size() >= kTextMax) return 0;
    const char* cls = "lognormal";
    const char* letter = "N";
    if (type == 1) {
        cls = "logwarning";
        letter = "W";
    } else if (type == 2) {
        cls = "logerror";
        letter = "E";
    }
    std::string piece;
    if (m_timeStamp) {
        LocalTime lt = GetLocalTime();
        piece += CString::Formatted("<p class='logtime'> [%d/%02d/%02d %02d:%02d:%02d-%s] &nbsp;</p>",
                                    lt.year, lt.month, lt.day, lt.hour, lt.minute, lt.second, letter)
                     .str();
    }
    piece += "<p class = '";
    piece += cls;
    piece += "'>";
    piece += Blanks(HtmlEscape(t), false);
    piece += "</p><br/>\r\n";
    return AppendHtml(piece);
}

int WriteText(CHtmlLogWriter* writer, const char* text) {
    if (!writer) return 0;
    std::string piece = "<p class='lognormal'>";
    piece += Blanks(HtmlEscape(text ? text : ""), true);
    piece += "</p><br/>\r\n";
    return writer->AppendHtml(piece);
}

int WriteConfigInfoBegin() {
    CString s;
    s.Format("<div id = \"configinfo\">\r\n<p class='logtime'>%s &nbsp;</p><p class = 'SectionHeader "
             "button'><span>+</span>Chip Config</p><br/>\r\n<div style = \"display:none; \">\r\n"
             "<table><tr><td style='font:12pt Consolas; font-weight:bold;'><center>Chip "
             "Config</center></td></tr></table>\r\n<tr><td><hr/></td></tr>\r\n",
             TimeText().GetString());
    return AppendToMainLog(s.view());
}

int WriteConfigInfoEnd() {
    return AppendToMainLog("<tr><td><hr/></td></tr>\r\n</div>\r\n</div>\r\n");
}

int WriteAdapterInfoBegin() {
    CString s;
    s.Format("\t\t\t\t\t<div id = \"AdapterInformation\">\r\n\t\t\t\t\t<p class='logtime'>%s "
             "&nbsp;</p><p class = 'SectionHeader button'><span>+</span>Adapter Information</p>"
             "<br/>\r\n\t\t\t\t\t<div style = \"display:none; \">\r\n\t\t\t\t\t<table><tr><td "
             "style='font:12pt Consolas; font-weight:bold;'><center>Adapter "
             "Information</center></td></tr></table>\r\n\t\t\t\t\t<tr><td><hr/></td></tr>\r\n",
             TimeText().GetString());
    return AppendToMainLog(s.view());
}

int WriteAdapterInfoEnd() {
    return AppendToMainLog("\t\t\t\t\t<tr><td><hr/></td></tr>\r\n\t\t\t\t\t</div>\r\n\t\t\t\t\t</div>\r\n");
}

int WriteMainLogConfigLine(const char* text) {
    auto w = GetMainLogWriter();
    return w ? WriteText(w.get(), text) : 0;
}

int WriteMainLogAdapterLine(const char* text) { return WriteMainLogConfigLine(text); }

namespace {

// A template of the program folder, or, when a new program folder has no data folder yet,
// the one installed with the program beside its executable.
CString TemplatePath(const char* name) {
    const std::string own = fsx::Join(fsx::ProgramFolder(), std::string("data/") + name);
    if (fsx::Exists(own)) return CString(own);
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return CString(own);
    const std::string installed = fsx::Join(fsx::DirName(std::string(exe, size_t(n))), std::string("data/") + name);
    return CString(fsx::Exists(installed) ? installed : own);
}

}  // namespace

CString GetLogTemplatePath() { return TemplatePath("LogTemplet.html"); }
CString GetReportTemplatePath() { return TemplatePath("ReportTemplet.html"); }
