// Code page 936 <-> UTF-16 for the W functions (Windows files only).
#pragma once

#include <string>

#include "text/text.h"

namespace kestrin {

// Strict: false for a byte sequence that is not a 936 character.
bool TextToWide(const Text& text, std::wstring* wide);
// Strict: false for a character that 936 lacks.
bool WideToText(const std::wstring& wide, Text* text);

}  // namespace kestrin
