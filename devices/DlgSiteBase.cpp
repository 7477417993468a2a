/*
 * Formats the printf-style arguments once and hands LogText the finished text.
 */
#include "devices/DlgSiteBase.h"

#include "platform/CString.h"

void CDlgSiteBase::Log(int level, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    CString text;
    text.FormatV(format, ap);
    va_end(ap);
    LogText(level, text);
}
