#include "web/url_parts.h"

#include "text/text_utils.h"

namespace kestrin {
namespace {

// The host cut down to its last labels, from the scheme-less URL.
Text LevelWalk(Text w, bool domainOnly, int levels) {
  w = ReplaceSubtext(w, "http://", Text(), std::nullopt, std::nullopt, true);
  w = ReplaceSubtext(w, "https://", Text(), std::nullopt, std::nullopt, true);
  const int slash = FindText(w, "/");
  if (slash != -1) w = TextLeft(w, slash - 1);
  const int len = TextLength(w);
  // Starting at len, a "." in the last byte is never counted.
  int pos = len;
  for (int i = 0; i < levels && pos != -1; ++i) {
    pos = FindTextReverse(w, ".", pos);  // -1 once the dots run out, and stays so
  }
  const int dot1 = FindTextReverse(w, ".", pos);
  if (domainOnly) {
    return TextRight(w, len - dot1);  // all of w when dot1 is -1
  }
  if (dot1 != -1) {
    const int dot2 = FindTextReverse(w, ".", dot1);
    if (dot2 != -1) return TextRight(w, len - dot2);
  }
  return w;
}

Text SchemeWalk(Text w, bool domainOnly) {
  if (TextRight(w, 1) != "/") w += "/";  // a "/" always follows the host
  if (TextLeft(w, 8) == "https://") {
    w = TextBetween(w, "https://", "/");
  } else {
    if (FindText(w, "http://") == -1) w = "http://" + w;
    w = TextBetween(w, "http://", "/");
  }
  if (domainOnly) {
    const TextList labels = SplitText(w, ".");
    const int count = ListSize(labels);
    if (count >= 2) w = ListMember(labels, count - 1) + "." + ListMember(labels, count);
  }
  return w;
}

}  // namespace

Text UrlHost(const Text& url, std::optional<bool> domainOnly, std::optional<bool> keepPort,
             std::optional<int> levels) {
  const Text lower = ToLowerCase(url);
  // Whether levels is given, not its value, picks the walk.
  const Text w = levels ? LevelWalk(lower, domainOnly.value_or(false), *levels)
                        : SchemeWalk(lower, domainOnly.value_or(false));
  if (keepPort.value_or(false)) return w;
  const int colon = FindText(w, ":");
  return colon == -1 ? w : TextLeft(w, colon - 1);
}

int UrlPort(const Text& url) {
  const Text hostPort = UrlHost(url, std::nullopt, true);
  const int colon = FindTextReverse(hostPort, ":");
  if (colon != -1) return ToInteger(TextRight(hostPort, TextLength(hostPort) - colon));
  return TextLeft(ToLowerCase(url), 5) == "https" ? 443 : 80;
}

Text UrlPath(const Text& url) {
  const Text host = UrlHost(url);
  const int at = FindText(url, host, 1, true);
  // A start of -1 (host not found) searches from the first byte.
  const int slash = FindText(url, "/", at, true);
  if (slash <= 0) return "/";
  return TextRight(url, TextLength(url) - slash + 1);
}

}  // namespace kestrin
