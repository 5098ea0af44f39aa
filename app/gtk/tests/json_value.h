// Just enough JSON to read the test channel's answers: objects, arrays,
// strings (with \uXXXX escapes), numbers, true, false, null. A malformed
// answer reads as null, and so does a missing member or item.
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kestrin {

// A value whose kind tells which one field holds its content; the other fields keep their
// defaults. Lookups that miss return a shared static null, so chains such as v["a"][0]["b"] never
// fail.
class JsonValue {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  // The whole text must be one value plus whitespace. For example, "{} x" reads as null because
  // text is left over.
  static JsonValue Parse(const std::string& text) {
    std::size_t at = 0;
    JsonValue value;
    if (!Read(text, &at, &value)) return {};
    SkipSpace(text, &at);
    return at == text.size() ? value : JsonValue();
  }

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::kNull; }
  // Any kind other than bool reads as false.
  bool Bool() const { return kind_ == Kind::kBool && bool_; }
  double Number() const { return number_; }
  // Truncates toward zero, so 3.9 gives 3.
  int Int() const { return static_cast<int>(number_); }
  const std::string& String() const { return string_; }
  const std::vector<JsonValue>& Items() const { return items_; }
  const JsonValue& operator[](std::size_t i) const { return i < items_.size() ? items_[i] : Null(); }
  const JsonValue& operator[](const std::string& key) const {
    auto found = members_.find(key);
    return found == members_.end() ? Null() : found->second;
  }

 private:
  static const JsonValue& Null() {
    static const JsonValue null;
    return null;
  }
  static void SkipSpace(const std::string& s, std::size_t* at) {
    while (*at < s.size() && (s[*at] == ' ' || s[*at] == '\t' || s[*at] == '\n' || s[*at] == '\r'))
      ++*at;
  }
  static bool Literal(const std::string& s, std::size_t* at, const char* word) {
    const std::string w = word;
    if (s.compare(*at, w.size(), w) != 0) return false;
    *at += w.size();
    return true;
  }
  // Encodes one code point in one to four bytes by its range. For example, 0xE9 gives 0xC3 then
  // 0xA9.
  static void AppendUtf8(unsigned long code, std::string* out) {
    if (code < 0x80) {
      *out += static_cast<char>(code);
    } else if (code < 0x800) {
      *out += static_cast<char>(0xC0 | (code >> 6));
      *out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      *out += static_cast<char>(0xE0 | (code >> 12));
      *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | (code >> 18));
      *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  // Starts at the opening quote and appends to out; on success, at ends just past the closing
  // quote.
  static bool ReadString(const std::string& s, std::size_t* at, std::string* out) {
    if (*at >= s.size() || s[*at] != '"') return false;
    for (++*at; *at < s.size(); ++*at) {
      char c = s[*at];
      if (c == '"') {
        ++*at;
        return true;
      }
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (++*at >= s.size()) return false;
      switch (s[*at]) {
        case 'n': *out += '\n'; break;
        case 't': *out += '\t'; break;
        case 'r': *out += '\r'; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'u': {
          if (*at + 4 >= s.size()) return false;
          // Reads the four hex digits after u; the loop's own step then moves past the last of
          // them.
          unsigned long code = std::strtoul(s.substr(*at + 1, 4).c_str(), nullptr, 16);
          *at += 4;
          // A surrogate pair: the second half follows as its own escape.
          if (code >= 0xD800 && code < 0xDC00 && s.compare(*at + 1, 2, "\\u") == 0) {
            unsigned long low = std::strtoul(s.substr(*at + 3, 4).c_str(), nullptr, 16);
            // For example, D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            *at += 6;
          }
          AppendUtf8(code, out);
          break;
        }
        default: *out += s[*at];  // \" \\ \/
      }
    }
    return false;
  }
  // Recursive descent that fills value in place and advances at past what it reads. It returns
  // false as soon as any part fails.
  static bool Read(const std::string& s, std::size_t* at, JsonValue* value) {
    SkipSpace(s, at);
    if (*at >= s.size()) return false;
    const char c = s[*at];
    if (c == '{') {
      value->kind_ = Kind::kObject;
      ++*at;
      SkipSpace(s, at);
      if (*at < s.size() && s[*at] == '}') return ++*at, true;
      for (;;) {
        std::string key;
        SkipSpace(s, at);
        if (!ReadString(s, at, &key)) return false;
        SkipSpace(s, at);
        if (*at >= s.size() || s[(*at)++] != ':') return false;
        if (!Read(s, at, &value->members_[key])) return false;
        SkipSpace(s, at);
        if (*at >= s.size()) return false;
        if (s[*at] == '}') return ++*at, true;
        if (s[(*at)++] != ',') return false;
      }
    }
    if (c == '[') {
      value->kind_ = Kind::kArray;
      ++*at;
      SkipSpace(s, at);
      if (*at < s.size() && s[*at] == ']') return ++*at, true;
      for (;;) {
        // Adds the item before reading it, so it is read straight into its place in the array.
        value->items_.emplace_back();
        if (!Read(s, at, &value->items_.back())) return false;
        SkipSpace(s, at);
        if (*at >= s.size()) return false;
        if (s[*at] == ']') return ++*at, true;
        if (s[(*at)++] != ',') return false;
      }
    }
    if (c == '"') {
      value->kind_ = Kind::kString;
      return ReadString(s, at, &value->string_);
    }
    if (Literal(s, at, "true")) return value->kind_ = Kind::kBool, value->bool_ = true, true;
    if (Literal(s, at, "false")) return value->kind_ = Kind::kBool, true;
    // The kind stays kNull, its default.
    if (Literal(s, at, "null")) return true;
    char* end = nullptr;
    // strtod does the number parsing. If it consumes nothing, the value is not a number and
    // reading fails.
    value->number_ = std::strtod(s.c_str() + *at, &end);
    if (end == s.c_str() + *at) return false;
    value->kind_ = Kind::kNumber;
    *at = static_cast<std::size_t>(end - s.c_str());
    return true;
  }

  // These defaults make a default-built value null.
  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  double number_ = 0;
  std::string string_;
  std::vector<JsonValue> items_;
  std::map<std::string, JsonValue> members_;
};

}  // namespace kestrin
