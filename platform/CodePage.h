// Text encodings. The system code page (the "ANSI" and "OEM" pages of the byte format) is
// UTF-8 here, so converting between it and UTF-8 copies; UTF-16LE is converted by hand.
#pragma once
#include <string>
#include <string_view>

namespace cp {

// Strict conversions: false on malformed input (bad UTF-8 sequence, unpaired surrogate).
bool Utf8ToUtf16(std::string_view in, std::u16string& out);
bool Utf16ToUtf8(std::u16string_view in, std::string& out);

// UTF-16LE as bytes (what goes into a stream or a file)
bool Utf8ToUtf16LEBytes(std::string_view in, std::string& out);
bool Utf16LEBytesToUtf8(std::string_view bytes, std::string& out);  // odd last byte ignored

// The system code page and UTF-8 are the same encoding.
inline std::string AnsiToUtf8(std::string_view s) { return std::string(s); }
inline std::string Utf8ToAnsi(std::string_view s) { return std::string(s); }

bool IsValidUtf8(std::string_view s);

}  // namespace cp
