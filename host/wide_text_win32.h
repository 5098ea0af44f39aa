// Code page 936 <-> UTF-16 for the W functions.
#pragma once

#include <string>

#include "text/text.h"

namespace kestrin {

// Strict: false for a byte sequence that is not a 936 character.
bool TextToWide(const Text& text, std::wstring* wide);
// Strict: false for a character that 936 lacks.
bool WideToText(const std::wstring& wide, Text* text);

// For what is only shown or typed (control texts, message boxes): never
// fails. A byte that is no 936 character shows as U+FFFD; a typed character
// that 936 lacks becomes "?".
std::wstring TextToWideLossy(const Text& text);
Text WideToTextLossy(const std::wstring& wide);

}  // namespace kestrin
