// Every code-page conversion of the program, at the system's edges: page
// bodies (UTF-8 to 936), paths, console output, command-line arguments and
// control texts. Texts stay in code page 936 everywhere else. One file per
// back end: text_encoding_iconv.cpp and text_encoding_win32.cpp.
#pragma once

#include <string>

#include "text/text.h"

namespace kestrin {

// Strict: false (and *utf8 emptied) when the text holds a byte sequence that
// is not a 936 character, so a path never reaches the system half-converted.
bool TextToUtf8(const Text& text, std::string* utf8);

// Strict: false (and *text emptied) for invalid UTF-8, a NUL, or a character
// that 936 lacks.
bool Utf8ToText(const std::string& utf8, Text* text);

// For display only: what cannot be converted becomes "?".
std::string TextToUtf8Lossy(const Text& text);

// A page body, UTF-8 to code page 936. Cut at the first NUL; an invalid
// sequence or a character 936 lacks becomes "?" (one per UTF-16 unit, so a
// character beyond U+FFFF gives "??"); empty input gives the empty text.
// The euro sign, which code page 936 holds as the single byte 0x80, becomes
// "?" too: a byte of 0x80 or more begins a two-byte character everywhere a
// Text is read, and a lone one would swallow the byte after it (a marker's
// "<").
Text Utf8ToGbk(const ByteSet& utf8);

namespace text_encoding_detail {
// Both back ends' last step of Utf8ToGbk: a single-byte 0x80 becomes "?".
void ReplaceSingleByteEuro(Text* text);
}  // namespace text_encoding_detail

#ifdef _WIN32
// UTF-16 for the W functions.
// Strict: false for a byte sequence that is not a 936 character.
bool TextToWide(const Text& text, std::wstring* wide);
// Strict: false for a character that 936 lacks.
bool WideToText(const std::wstring& wide, Text* text);
// For what is only shown or typed (control texts, message boxes): never
// fails. A byte that is no 936 character shows as U+FFFD; a typed character
// that 936 lacks becomes "?".
std::wstring TextToWideLossy(const Text& text);
Text WideToTextLossy(const std::wstring& wide);
// A NUL-terminated UTF-16 text (a command-line argument) as UTF-8; what is
// not valid UTF-16 becomes U+FFFD.
std::string WideToUtf8Lossy(const wchar_t* wide);
#endif

}  // namespace kestrin
