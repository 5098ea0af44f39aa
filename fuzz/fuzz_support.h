// Shared by the fuzz targets: turning input bytes into texts, and plain
// character walks to hold the fast searches against.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdlib>
#include <string>

#include "text/text.h"

namespace kestrin::fuzz {

// A Text never holds 0x00.
inline Text ToValidText(std::string s) {
  std::erase(s, '\0');
  return s;
}

inline Text ConsumeText(FuzzedDataProvider* in, std::size_t maxLength = 64) {
  return ToValidText(in->ConsumeRandomLengthString(maxLength));
}

inline bool IsLead(char c) { return static_cast<unsigned char>(c) >= 0x80; }

inline bool BytesMatch(const Text& t, std::size_t p, const Text& s, bool ignoreCase) {
  if (t.size() - p < s.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(t[p + i]);
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (ignoreCase) {
      if (a >= 'A' && a <= 'Z') a += 32;
      if (b >= 'A' && b <= 'Z') b += 32;
    }
    if (a != b) return false;
  }
  return true;
}

// First match at a character start of a walk from 0-based `walkStart`,
// 1-based, or -1; the scan ends at a lone lead byte in the last place.
inline int ReferenceFind(const Text& t, const Text& s, std::size_t walkStart, bool ignoreCase) {
  if (walkStart >= t.size()) return -1;
  if (s.empty()) return 1;
  for (std::size_t p = walkStart; p < t.size() && t.size() - p >= s.size();) {
    if (IsLead(t[p]) && p + 1 == t.size()) return -1;
    if (BytesMatch(t, p, s, ignoreCase)) return static_cast<int>(p) + 1;
    p += IsLead(t[p]) ? 2 : 1;
  }
  return -1;
}

// Last match lying within bytes 1..window, walking from the first byte.
inline int ReferenceFindReverse(const Text& t, const Text& s, std::size_t window, bool ignoreCase) {
  if (s.empty()) return window > 0 ? 1 : -1;
  int found = -1;
  for (std::size_t p = 0; p < t.size() && p <= window && window - p >= s.size();) {
    if (IsLead(t[p]) && p + 1 == t.size()) break;
    if (BytesMatch(t, p, s, ignoreCase)) found = static_cast<int>(p) + 1;
    p += IsLead(t[p]) ? 2 : 1;
  }
  return found;
}

// Whether a walk from 0-based `from` reaches the last byte as a lone lead.
inline bool WalkEndsInLoneLead(const Text& t, std::size_t from) {
  std::size_t p = from;
  while (p + 1 < t.size()) p += IsLead(t[p]) ? 2 : 1;
  return p + 1 == t.size() && IsLead(t[p]);
}

// Whether some character start of a walk from 0 holds a space (0x20 or
// the two-byte 0xA1 0xA1).
inline bool HoldsSpace(const Text& t) {
  for (std::size_t p = 0; p < t.size();) {
    if (t[p] == ' ') return true;
    if (IsLead(t[p]) && p + 1 < t.size() && static_cast<unsigned char>(t[p]) == 0xA1 &&
        static_cast<unsigned char>(t[p + 1]) == 0xA1) {
      return true;
    }
    p += IsLead(t[p]) ? 2 : 1;
  }
  return false;
}

}  // namespace kestrin::fuzz

// Property failures abort so that libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                               \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)
