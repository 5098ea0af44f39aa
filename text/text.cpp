#include "text/text.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace kestrin {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

inline unsigned char Byte(const Text& text, std::size_t i) {
  return static_cast<unsigned char>(text[i]);
}

// A byte of 0x80 or more begins a two-byte character.
inline bool IsLead(unsigned char b) { return b >= 0x80; }

inline unsigned char FoldAscii(unsigned char b) {
  return (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b + ('a' - 'A')) : b;
}

bool EqualFolded(const char* a, const char* b, std::size_t m) {
  for (std::size_t i = 0; i < m; ++i) {
    if (FoldAscii(static_cast<unsigned char>(a[i])) !=
        FoldAscii(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Clamps a 1-based start position to a 0-based offset of at least 0, without
// overflowing for INT_MIN.
inline std::size_t OffsetOf(std::optional<int> start) {
  if (!start) return 0;
  long long o = static_cast<long long>(*start) - 1;
  return o < 0 ? 0 : static_cast<std::size_t>(o);
}

// Tells whether a position begins a character of a walk that began at
// `known`, for positions asked in rising order. A byte below 0x80 always
// ends a character (it is one, or a second byte), so the byte after it begins
// one; within a following run of bytes >= 0x80 characters pair up. Only the
// run just before the position decides, and `known` moves forward with every
// answer, so a whole search walks back over each byte at most once.
class ForwardStarts {
 public:
  ForwardStarts(const Text& text, std::size_t walkStart)
      : s_(reinterpret_cast<const unsigned char*>(text.data())), known_(walkStart) {}

  bool Begins(std::size_t c) {
    std::size_t k = c;
    while (k > known_ && IsLead(s_[k - 1])) --k;
    bool begins = (c - k) % 2 == 0;
    known_ = begins ? c : c + 1;  // after a second byte comes a character start
    return begins;
  }

 private:
  const unsigned char* s_;
  std::size_t known_;
};

// The same from the right, for the backward search (walk from position 1):
// remembers the run of bytes >= 0x80 it last walked so that falling
// candidates inside that run are answered without walking again.
class BackwardStarts {
 public:
  explicit BackwardStarts(const Text& text)
      : s_(reinterpret_cast<const unsigned char*>(text.data())) {}

  bool Begins(std::size_t c) {
    if (!(haveRun_ && c >= runStart_ && c <= runTop_)) {
      std::size_t k = c;
      while (k > 0 && IsLead(s_[k - 1])) --k;
      runStart_ = k;
      runTop_ = c;
      haveRun_ = true;
    }
    return (c - runStart_) % 2 == 0;
  }

 private:
  const unsigned char* s_;
  std::size_t runStart_ = 0;
  std::size_t runTop_ = 0;
  bool haveRun_ = false;
};

// Finds byte matches of a non-empty subtext, without regard to characters.
class ByteMatcher {
 public:
  ByteMatcher(const Text& text, const Text& sub, bool ignoreCase)
      : h_(text.data()), n_(text.size()), p_(sub.data()), m_(sub.size()), ignoreCase_(ignoreCase) {
    first_ = static_cast<unsigned char>(sub[0]);
    lower_ = FoldAscii(first_);
    upper_ = (lower_ >= 'a' && lower_ <= 'z') ? static_cast<unsigned char>(lower_ - ('a' - 'A'))
                                              : lower_;
  }

  // First c >= from with c + m <= n whose bytes match; kNone when none.
  std::size_t Next(std::size_t from) {
    if (m_ > n_ || from > n_ - m_) return kNone;
    const std::size_t last = n_ - m_;  // last possible start
    if (!ignoreCase_) {
#if defined(__GLIBC__)
      const void* hit = memmem(h_ + from, n_ - from, p_, m_);
      return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - h_) : kNone;
#else
      std::size_t c = from;
      while (c <= last) {
        const void* hit = std::memchr(h_ + c, p_[0], last - c + 1);
        if (!hit) return kNone;
        c = static_cast<std::size_t>(static_cast<const char*>(hit) - h_);
        if (std::memcmp(h_ + c + 1, p_ + 1, m_ - 1) == 0) return c;
        ++c;
      }
      return kNone;
#endif
    }
    // Ignore case: scan for either form of the first byte, then compare the
    // rest folded. The next hit of each form is kept between calls.
    std::size_t c = from;
    while (c <= last) {
      std::size_t lo = NextOf(lower_, c, last, &nextLower_);
      std::size_t up = upper_ == lower_ ? kNone : NextOf(upper_, c, last, &nextUpper_);
      c = std::min(lo, up);
      if (c == kNone) return kNone;
      if (EqualFolded(h_ + c + 1, p_ + 1, m_ - 1)) return c;
      ++c;
    }
    return kNone;
  }

  // Last c <= top with c + m <= n whose bytes match; kNone when none. Calls
  // on one matcher must come with falling `top`.
  std::size_t Previous(std::size_t top) {
    if (m_ > n_) return kNone;
    std::size_t end = std::min(top, n_ - m_) + 1;  // candidates lie below end
    while (end > 0) {
      std::size_t lo = LastOfCached(ignoreCase_ ? lower_ : first_, end, &lastLower_);
      std::size_t up =
          (ignoreCase_ && upper_ != lower_) ? LastOfCached(upper_, end, &lastUpper_) : kNone;
      std::size_t c = lo == kNone ? up : (up == kNone ? lo : std::max(lo, up));
      if (c == kNone) return kNone;
      if (ignoreCase_ ? EqualFolded(h_ + c + 1, p_ + 1, m_ - 1)
                      : std::memcmp(h_ + c + 1, p_ + 1, m_ - 1) == 0) {
        return c;
      }
      end = c;
    }
    return kNone;
  }

 private:
  std::size_t NextOf(unsigned char b, std::size_t from, std::size_t last, std::size_t* cached) {
    if (*cached != kUnknown && (*cached == kNone || *cached >= from)) return *cached;
    const void* hit = std::memchr(h_ + from, b, last - from + 1);
    *cached = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - h_) : kNone;
    return *cached;
  }

  // As NextOf, backwards: `end` only falls, so a hit below it stays the last
  // one, and rescanning the other letter case's long gap each time is avoided.
  std::size_t LastOfCached(unsigned char b, std::size_t end, std::size_t* cached) const {
    if (*cached != kUnknown && (*cached == kNone || *cached < end)) return *cached;
    *cached = LastOf(b, end);
    return *cached;
  }

  // Last position below `end` holding byte b; kNone when none.
  std::size_t LastOf(unsigned char b, std::size_t end) const {
#if defined(__GLIBC__)
    const void* hit = memrchr(h_, b, end);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - h_) : kNone;
#else
    while (end-- > 0) {
      if (static_cast<unsigned char>(h_[end]) == b) return end;
    }
    return kNone;
#endif
  }

  static constexpr std::size_t kUnknown = kNone - 1;
  const char* h_;
  std::size_t n_;
  const char* p_;
  std::size_t m_;
  bool ignoreCase_;
  unsigned char first_;
  unsigned char lower_;
  unsigned char upper_;
  std::size_t nextLower_ = kUnknown;
  std::size_t nextUpper_ = kUnknown;
  std::size_t lastLower_ = kUnknown;
  std::size_t lastUpper_ = kUnknown;
};

// The first match of a non-empty subtext at a character start of the walk
// that begins at `walkStart` (even if that is a second byte); kNone when
// none. A lone lead byte at the very end ends the walk unmatched. Repeated
// walks over one text share a matcher, with rising `walkStart`.
std::size_t FindFrom(const Text& text, ByteMatcher* matcher, std::size_t walkStart) {
  const std::size_t n = text.size();
  if (walkStart >= n) return kNone;
  ForwardStarts starts(text, walkStart);
  std::size_t c = walkStart;
  for (;;) {
    c = matcher->Next(c);
    if (c == kNone) return kNone;
    if (starts.Begins(c)) {
      if (c == n - 1 && IsLead(Byte(text, c))) return kNone;  // lone lead byte
      return c;
    }
    ++c;
  }
}

std::size_t FindFrom(const Text& text, const Text& sub, std::size_t walkStart, bool ignoreCase) {
  if (sub.empty() || walkStart >= text.size()) return kNone;
  ByteMatcher matcher(text, sub, ignoreCase);
  return FindFrom(text, &matcher, walkStart);
}

// Whether the last byte of the text is a lone lead byte reached by a walk
// that begins at `walkStart` (<= n - 1).
bool EndsInLoneLead(const Text& text, std::size_t walkStart) {
  const std::size_t n = text.size();
  if (n == 0 || walkStart >= n || !IsLead(Byte(text, n - 1))) return false;
  std::size_t k = n - 1;
  while (k > walkStart && IsLead(Byte(text, k - 1))) --k;
  return (n - 1 - k) % 2 == 0;
}

}  // namespace

int TextLength(const Text& text) { return static_cast<int>(text.size()); }

Text TextLeft(const Text& text, int count) {
  if (count <= 0) return Text();
  return text.substr(0, std::min<std::size_t>(static_cast<std::size_t>(count), text.size()));
}

Text TextRight(const Text& text, int count) {
  if (count <= 0) return Text();
  std::size_t c = std::min<std::size_t>(static_cast<std::size_t>(count), text.size());
  return text.substr(text.size() - c);
}

Text TextMid(const Text& text, int start, int count) {
  if (start <= 0 || count <= 0 || static_cast<std::size_t>(start) > text.size()) return Text();
  return text.substr(static_cast<std::size_t>(start) - 1, static_cast<std::size_t>(count));
}

int FindText(const Text& text, const Text& subtext, std::optional<int> start,
             std::optional<bool> ignoreCase) {
  const std::size_t o = OffsetOf(start);
  if (o >= text.size()) return -1;
  if (subtext.empty()) return 1;  // whatever the start position
  std::size_t c = FindFrom(text, subtext, o, ignoreCase.value_or(false));
  return c == kNone ? -1 : static_cast<int>(c) + 1;
}

int FindTextReverse(const Text& text, const Text& subtext, std::optional<int> start,
                    std::optional<bool> ignoreCase) {
  const std::size_t n = text.size();
  const std::size_t m = subtext.size();
  // A given start keeps only matches that end before it; an omitted one lets
  // a match end in the last byte.
  std::size_t w = n;
  if (start) w = *start <= 1 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(*start) - 1, n);
  if (m == 0) return w > 0 ? 1 : -1;
  if (m > w) return -1;
  ByteMatcher matcher(text, subtext, ignoreCase.value_or(false));
  BackwardStarts starts(text);
  std::size_t top = w - m;
  for (;;) {
    std::size_t c = matcher.Previous(top);
    if (c == kNone) return -1;
    // A lone lead byte at the very end ends the walk before it is matched.
    if (starts.Begins(c) && !(c == n - 1 && IsLead(Byte(text, c)))) {
      return static_cast<int>(c) + 1;
    }
    if (c == 0) return -1;
    top = c - 1;
  }
}

Text ReplaceSubtext(const Text& text, const Text& subtext, std::optional<Text> replacement,
                    std::optional<int> start, std::optional<int> count, bool matchCase) {
  const std::size_t n = text.size();
  const std::size_t m = subtext.size();
  const std::size_t o = OffsetOf(start);
  // A negative count never counts down to 0, so it replaces all.
  long long remaining = count ? *count : -1;
  if (n == 0 || m == 0 || o >= n || remaining == 0) return text;
  const Text with = replacement.value_or(Text());

  Text out;
  out.reserve(n);
  out.append(text, 0, o);
  ByteMatcher matcher(text, subtext, !matchCase);
  std::size_t p = o;
  for (;;) {
    std::size_t c = FindFrom(text, &matcher, p);
    if (c == kNone) break;
    out.append(text, p, c - p);
    out += with;
    p = c + m;  // replaced text is never searched again; the walk goes on here
    if (remaining > 0 && --remaining == 0) {
      out.append(text, p, Text::npos);
      return out;
    }
  }
  if (p < n) {
    // The walk of a one-byte subtext reaches a lone lead byte at the end and
    // stops there without keeping it; a longer subtext stops short of it.
    bool drop = m == 1 && EndsInLoneLead(text, p);
    out.append(text, p, n - p - (drop ? 1 : 0));
  }
  return out;
}

Text TrimBothEnds(const Text& text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (Byte(text, i) == 0x20) {
      ++i;
    } else if (Byte(text, i) == 0xA1 && i + 1 < n && Byte(text, i + 1) == 0xA1) {
      i += 2;
    } else {
      break;
    }
  }
  const std::size_t begin = i;
  std::size_t run = kNone;  // where the current run of spaces began
  while (i < n) {
    unsigned char b = Byte(text, i);
    if (IsLead(b)) {
      // A lone lead byte ends the walk and is dropped; spaces before it stay.
      if (i + 1 >= n) return text.substr(begin, i - begin);
      if (b == 0xA1 && Byte(text, i + 1) == 0xA1) {
        if (run == kNone) run = i;
      } else {
        run = kNone;
      }
      i += 2;
    } else {
      if (b == 0x20) {
        if (run == kNone) run = i;
      } else {
        run = kNone;
      }
      ++i;
    }
  }
  return text.substr(begin, (run == kNone ? n : run) - begin);
}

Text RemoveAllSpaces(const Text& text) {
  const std::size_t n = text.size();
  Text out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    unsigned char b = Byte(text, i);
    if (IsLead(b)) {
      if (i + 1 >= n) break;  // a lone lead byte is dropped
      if (!(b == 0xA1 && Byte(text, i + 1) == 0xA1)) out.append(text, i, 2);
      i += 2;
    } else {
      if (b != 0x20) out += static_cast<char>(b);
      ++i;
    }
  }
  return out;
}

Text ToLowerCase(const Text& text) {
  Text out = text;
  const std::size_t n = out.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char b = Byte(out, i);
    if (IsLead(b)) {
      i += 2;  // second bytes are never letters; a lone lead byte is kept
    } else {
      out[i] = static_cast<char>(FoldAscii(b));
      ++i;
    }
  }
  return out;
}

TextList SplitText(const Text& text, std::optional<Text> separator, std::optional<int> maxCount) {
  const Text sep = separator.value_or(Text(","));
  // A negative limit counts as 0.
  long long limit = maxCount ? std::max(*maxCount, 0) : -1;
  TextList list;
  if (text.empty() || limit == 0) return list;
  if (sep.empty()) {
    list.push_back(text);
    return list;
  }
  ByteMatcher matcher(text, sep, false);
  std::size_t q = 0;
  for (;;) {
    std::size_t c = FindFrom(text, &matcher, q);
    if (c == kNone) break;
    list.push_back(text.substr(q, c - q));
    q = c + sep.size();
    if (limit > 0 && --limit == 0) return list;
  }
  // A trailing separator leaves nothing here, so no empty last member.
  if (q < text.size()) list.push_back(text.substr(q));
  return list;
}

int CompareText(const Text& a, const Text& b) {
  int r = a.compare(b);  // char_traits<char> compares bytes as unsigned
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool BytesEqual(const ByteSet& a, const ByteSet& b) { return a == b; }

int ToInteger(const Text& text) {
  // First pass: full-width forms 0xA3 0xA1..0xFE and the full-width space
  // read as their ASCII forms; every other character stays.
  Text t;
  t.reserve(text.size());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    unsigned char b = Byte(text, i);
    if (!IsLead(b)) {
      t += static_cast<char>(b);
      ++i;
      continue;
    }
    if (i + 1 >= n) break;  // a lone lead byte ends the pass
    unsigned char second = Byte(text, i + 1);
    if (b == 0xA3 && second >= 0xA1 && second <= 0xFE) {
      t += static_cast<char>(second - 0x80);
    } else if (b == 0xA1 && second == 0xA1) {
      t += ' ';
    } else {
      t.append(text, i, 2);
    }
    i += 2;
  }

  std::size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || (t[i] >= '\t' && t[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    negative = t[i] == '-';
    ++i;
  }
  // Unsigned arithmetic gives the 32-bit wrap-around without overflow.
  std::uint32_t value = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
    value = value * 10u + static_cast<std::uint32_t>(t[i] - '0');
    ++i;
  }
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

Text ToText(int value) { return std::to_string(value); }

Text CharFromCode(int code) {
  char b = static_cast<char>(static_cast<unsigned char>(code));
  if (b == 0) return Text();  // a Text never holds 0x00
  return Text(1, b);
}

ByteSet ToBytes(const Text& text) { return ByteSet(text.begin(), text.end()); }

Text BytesToText(const ByteSet& bytes) {
  auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return Text(bytes.begin(), end);
}

int BytesLength(const ByteSet& bytes) { return static_cast<int>(bytes.size()); }

ByteSet BytesLeft(const ByteSet& bytes, int count) {
  std::size_t c =
      count <= 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(count), bytes.size());
  return ByteSet(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(c));
}

ByteSet BytesMid(const ByteSet& bytes, int start, int count) {
  const long long len = static_cast<long long>(bytes.size());
  long long offset = std::clamp(static_cast<long long>(start) - 1, 0LL, len);
  long long c = std::clamp(static_cast<long long>(count), 0LL, len - offset);
  return ByteSet(bytes.begin() + offset, bytes.begin() + offset + c);
}

ByteSet BlankBytes(int count) {
  return count <= 0 ? ByteSet() : ByteSet(static_cast<std::size_t>(count), 0);
}

Text BlankText(int count) {
  return count <= 0 ? Text() : Text(static_cast<std::size_t>(count), ' ');
}

int ListSize(const TextList& list) { return static_cast<int>(list.size()); }

const Text& ListMember(const TextList& list, int position) {
  // Outside 1..ListSize the empty text rather than a stray read.
  static const Text kEmpty;
  if (position < 1 || static_cast<std::size_t>(position) > list.size()) return kEmpty;
  return list[static_cast<std::size_t>(position) - 1];
}

void ListAppend(TextList* list, const Text& text) { list->push_back(text); }

}  // namespace kestrin
