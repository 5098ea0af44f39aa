/*
 * Parses and builds web addresses and keeps no state between calls. ResolveUrl cleans the
 * reference, splits it and the base into scheme, authority, path and query, takes each part from
 * one or the other, removes dot segments from the merged path and joins the parts again without
 * any fragment. The other public functions each look at a single address, and UrlForRequest also
 * percent-encodes its UTF-8 bytes.
 */
#include "web/url.h"

#include <string>
#include <vector>

#include "host/text_encoding.h"

namespace kestrin {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The two flags tell "//" with an empty authority, and "?" with an empty query, apart from their
// absence, so Join writes them back.
struct UrlParts {
  Text scheme;  // without ':'
  bool hasAuthority = false;
  Text authority;
  Text path;
  bool hasQuery = false;
  Text query;  // without '?'
};

// Splits at ASCII delimiters only; none of them is ever the second byte of a
// 936 character (those are 0x40 and above).
UrlParts Split(const Text& url) {
  UrlParts parts;
  std::size_t i = 0;
  // A scheme is taken only when the text before the first colon starts with a letter and holds
  // only letters, digits, '+', '-' and '.'; "a/b:c" fails at '/' and stays whole as the path.
  std::size_t colon = url.find(':');
  if (colon != Text::npos && colon > 0 &&
      ((url[0] >= 'a' && url[0] <= 'z') || (url[0] >= 'A' && url[0] <= 'Z'))) {
    bool scheme = true;
    for (std::size_t k = 1; k < colon && scheme; ++k) {
      char c = url[k];
      scheme = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '-' || c == '.';
    }
    if (scheme) {
      parts.scheme = url.substr(0, colon);
      i = colon + 1;
    }
  }
  // Everything from the first '#' on is the fragment, which no part takes; the authority and query
  // searches stop at it.
  std::size_t end = url.find('#', i);
  if (end == Text::npos) end = url.size();
  if (url.compare(i, 2, "//") == 0) {
    parts.hasAuthority = true;
    std::size_t stop = url.find_first_of("/?", i + 2);
    if (stop == Text::npos || stop > end) stop = end;
    parts.authority = url.substr(i + 2, stop - i - 2);
    i = stop;
  }
  std::size_t question = url.find('?', i);
  if (question != Text::npos && question < end) {
    parts.path = url.substr(i, question - i);
    parts.hasQuery = true;
    parts.query = url.substr(question + 1, end - question - 1);
  } else {
    parts.path = url.substr(i, end - i);
  }
  return parts;
}

// Works segment by segment: "." is skipped, ".." drops the last kept segment (nothing at the
// root), and anything else, empty segments included, is kept. "/a/b/../c" gives "/a/c", and
// "/a/b/.." gives "/a/" because a final dot segment leaves a trailing slash; "/.." keeps nothing
// and gives "/".
Text RemoveDotSegments(const Text& path) {
  std::vector<Text> out;
  Text input = path;
  bool absolute = !input.empty() && input[0] == '/';
  std::size_t i = absolute ? 1 : 0;
  bool trailingSlash = false;
  while (i <= input.size()) {
    std::size_t slash = input.find('/', i);
    Text segment = input.substr(i, slash == Text::npos ? Text::npos : slash - i);
    bool last = slash == Text::npos;
    if (segment == ".") {
      trailingSlash = last;
    } else if (segment == "..") {
      if (!out.empty()) out.pop_back();
      trailingSlash = last;
    } else {
      out.push_back(segment);
      trailingSlash = false;
    }
    if (last) break;
    i = slash + 1;
  }
  Text result = absolute ? "/" : "";
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k > 0) result += '/';
    result += out[k];
  }
  if (trailingSlash && !out.empty()) result += '/';
  return result;
}

Text Join(const UrlParts& parts) {
  Text out;
  if (!parts.scheme.empty()) out += parts.scheme + ":";
  if (parts.hasAuthority) {
    out += "//" + parts.authority;
    // Web addresses always have a path.
    out += parts.path.empty() ? "/" : parts.path;
  } else {
    out += parts.path;
  }
  if (parts.hasQuery) out += "?" + parts.query;
  return out;
}

// Bytes up to 0x20 are trimmed at both ends; inside, only tab, LF and CR are dropped, so an inner
// space stays.
Text CleanReference(const Text& reference) {
  std::size_t first = 0;
  std::size_t last = reference.size();
  while (first < last && static_cast<unsigned char>(reference[first]) <= 0x20) ++first;
  while (last > first && static_cast<unsigned char>(reference[last - 1]) <= 0x20) --last;
  Text out;
  for (std::size_t i = first; i < last; ++i) {
    char c = reference[i];
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

}  // namespace

UrlScheme SchemeOf(const Text& url) {
  std::size_t i = 0;
  if (url.empty() || !IsAlpha(url[0])) return UrlScheme::kNone;
  while (i < url.size() && (IsAlpha(url[i]) || (url[i] >= '0' && url[i] <= '9') || url[i] == '+' ||
                            url[i] == '-' || url[i] == '.'))
    ++i;
  if (url.compare(i, 3, "://") != 0) return UrlScheme::kNone;
  Text scheme;
  for (std::size_t k = 0; k < i; ++k)
    scheme += url[k] >= 'A' && url[k] <= 'Z' ? static_cast<char>(url[k] - 'A' + 'a') : url[k];
  if (scheme == "http") return UrlScheme::kHttp;
  if (scheme == "https") return UrlScheme::kHttps;
  return UrlScheme::kOther;
}

bool HasControlCharacter(const Text& url) {
  for (char c : url)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

Text EscapeSpaces(const Text& text) {
  Text out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == ' ') {
      out += "%20";
    } else {
      out += c;
    }
  }
  return out;
}

Text ResolveUrl(const Text& base, const Text& reference) {
  Text ref = CleanReference(reference);
  if (ref.empty()) return Text();
  UrlParts r = Split(ref);
  UrlParts b = Split(base);
  UrlParts t;
  if (!r.scheme.empty()) {
    t = r;
    t.path = RemoveDotSegments(r.path);
  } else {
    if (r.hasAuthority) {
      t.hasAuthority = true;
      t.authority = r.authority;
      t.path = RemoveDotSegments(r.path);
      t.hasQuery = r.hasQuery;
      t.query = r.query;
    } else {
      // An empty path means only a query or a fragment: "#top" keeps the base path and its query,
      // while "?x" replaces the query.
      if (r.path.empty()) {
        t.path = b.path;
        t.hasQuery = r.hasQuery || b.hasQuery;
        t.query = r.hasQuery ? r.query : b.query;
      } else {
        if (r.path[0] == '/') {
          t.path = RemoveDotSegments(r.path);
        } else if (b.hasAuthority && b.path.empty()) {
          t.path = RemoveDotSegments("/" + r.path);
        } else {
          // Otherwise the base path up to and including its last '/' is the directory: base "/a/b"
          // with "../c" merges to "/a/../c", which becomes "/c".
          std::size_t slash = b.path.rfind('/');
          Text dir = slash == Text::npos ? Text() : b.path.substr(0, slash + 1);
          t.path = RemoveDotSegments(dir + r.path);
        }
        t.hasQuery = r.hasQuery;
        t.query = r.query;
      }
      t.hasAuthority = b.hasAuthority;
      t.authority = b.authority;
    }
    t.scheme = b.scheme;
  }
  return Join(t);
}

Text UrlForRequest(const Text& address) {
  std::string bytes;
  // Pages are UTF-8 and so are the names on the site; an address that is
  // not 936 at all goes out byte for byte.
  if (!TextToUtf8(address, &bytes)) bytes = address;
  static const char kHex[] = "0123456789ABCDEF";
  Text out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    // Space and every control fall under c <= 0x20, and DEL and each non-ASCII byte under c >=
    // 0x7F; byte 0xE7 goes out as "%E7", from its high and low nibbles.
    bool encode = c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' ||
                  c == '{' || c == '}';
    if (encode) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace kestrin
