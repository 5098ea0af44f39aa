// Code page 936 <-> UTF-8 at the system's edges: paths on Linux, console
// output, command-line arguments. Texts stay in 936 everywhere else.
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

}  // namespace kestrin
