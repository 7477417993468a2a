// Small helpers shared by many parts: program folder and path pieces, folder deletion,
// hexadecimal text (a byte string digit pair by digit pair, or one big number), text
// conversion into caller buffers, checksum-type names and the braced-list reader.
// No state of their own; nothing is logged.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/CString.h"

class CSerial;

// --- Program folder and paths --------------------------------------------------------
// Paths may use '/' or '\'; a '\' wins when the path holds one.

// The program folder ($TESSARO_HOME or the executable's folder), without a trailing '/'.
CString GetAppDir();
// With a '\': between the last '\' and the last '.', or the whole path without a '.'.
// Without a '\': between the last '/' and the last '.', or empty when there is no '/' or
// no '.'. A '.' before the last separator gives an empty title.
CString GetPathTitle(const CString& path);
// After the last separator (at most 256 characters) when the path holds a '.'; otherwise
// the whole path.
CString GetPathFileName(const CString& path);
// After the last '.'; empty without one.
CString GetPathExt(const CString& path);
// Before the last separator; empty when the path holds no '.' or no separator.
CString GetPathDir(const CString& path);
// Deletes the folder and everything in it (symbolic links are removed, never followed);
// failures are ignored.
void DeleteDirTree(const CString& folder);

// --- Hexadecimal text ------------------------------------------------------------------
// Digit pairs to bytes; an odd digit count reads as if a '0' came first. Returns the byte
// count (digits + 1) / 2; -2 when the buffer is smaller (buffer untouched); -1 on a
// character that is not a hex digit (the buffer has been zeroed).
int HexTextToBytes(const char* text, uint8_t* out, size_t outSize);
// Upper-case digit pairs and a NUL in a new[] buffer the caller delete[]s; *outLen =
// 2 * length + 1. Null (and *outLen 0) for null data, length 0 or no outLen.
char* BytesToHexText(size_t* outLen, const uint8_t* data, size_t length);
int ByteVectorToHex(const std::vector<uint8_t>& bytes, CString& out);  // "%02X" each; 1
int BufToHex(const uint8_t* data, size_t length, CString& out);        // "%02X" each; 1

enum : int {
    HEXNUM_REVERSE = 1,     // store the produced bytes in reverse order
    HEXNUM_BYTESTRING = 4,  // the text is a byte string (even length), not one number
};
// 1, or 0 on a non-hex character (or an odd length with HEXNUM_BYTESTRING).
// A byte string's pairs are produced from the right end; a number's bytes least
// significant first, at least one byte, no bytes for leading zero digits.
int HexNumberToBytes(const CString& text, int flags, std::vector<uint8_t>& out);
// The bytes as one number (most significant first when msbFirst is 1) in upper-case hex
// without leading zeros; "0" for the value 0; empty for no bytes. 1.
int BytesToHexNumber(int msbFirst, const std::vector<uint8_t>& bytes, CString& out);
int BufToHexNumber(const uint8_t* data, int msbFirst, size_t length, CString& out);

// --- Text ------------------------------------------------------------------------------
// Converts text and its NUL from the system code page to UTF-8 into out: 1, -1 when out is
// too small (retry with a larger one), 0 on a null argument. *outLen counts the NUL.
int AnsiToUtf8Buf(const char* text, char* out, size_t outSize, size_t* outLen);
// The same from UTF-8 to the OEM code page.
int Utf8ToOem(const char* text, char* out, size_t outSize, size_t* outLen);
// 0 "No Selected", 1 "Byte", 2 "Word", 3 "CRC16", 4 "CRC32", 5 "CRC64", else "Unknown".
CString GetChecksumTypeName(int code);

// Removes one level of braces: "{a}{b}" becomes a, NUL, b, NUL; deeper braces are kept,
// characters outside braces copied. 0 (stream untouched) when the braces do not balance;
// else the stream is emptied, gets the bytes as one raw block, and 1.
int SerialFromBracedText(const CString& text, CSerial& stream);
