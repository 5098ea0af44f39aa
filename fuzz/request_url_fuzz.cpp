// The audio address as the job reads it from a hostile page: the attribute
// decoded, resolved against the episode page's address, put in request form.
//   - decoding never lengthens the value and leaves a value without '&' alone;
//   - an absolute base gives an absolute address (a scheme and ':');
//   - the request form holds no space, control, byte of 0x80 or more, nor
//     any of " < > ` { }, and percent-decoding it gives the address's UTF-8.
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "host/text_encoding.h"
#include "job/html_attribute.h"
#include "web/url.h"

using namespace kestrin;
using namespace kestrin::fuzz;

namespace {

bool IsSchemeChar(char c, bool first) {
  bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return first ? letter : letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool HasScheme(const Text& url) {
  std::size_t colon = url.find(':');
  if (colon == Text::npos || colon == 0) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!IsSchemeChar(url[i], i == 0)) return false;
  }
  return true;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes exactly the escapes UrlForRequest writes (upper-case hex).
std::string PercentDecoded(const Text& request) {
  std::string out;
  for (std::size_t i = 0; i < request.size(); ++i) {
    if (request[i] == '%' && i + 2 < request.size() && Hex(request[i + 1]) >= 0 &&
        Hex(request[i + 2]) >= 0) {
      out += static_cast<char>(Hex(request[i + 1]) * 16 + Hex(request[i + 2]));
      i += 2;
    } else {
      out += request[i];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // An episode page's address: always absolute, whatever its host and path.
  Text host = ConsumeText(&in, 24);
  std::erase_if(host, [](char c) { return c == '/' || c == '?' || c == '#'; });
  const Text base = "http://" + host + "/" + ConsumeText(&in, 48);
  const Text raw = ToValidText(in.ConsumeRemainingBytesAsString());

  const Text decoded = DecodeHtmlAttribute(raw);
  FUZZ_CHECK(decoded.size() <= raw.size());
  FUZZ_CHECK(decoded.find('\0') == Text::npos);
  if (raw.find('&') == Text::npos) FUZZ_CHECK(decoded == raw);

  const Text address = ResolveUrl(base, decoded);
  FUZZ_CHECK(address.empty() || HasScheme(address));

  const Text request = UrlForRequest(address);
  for (char ch : request) {
    unsigned char c = static_cast<unsigned char>(ch);
    FUZZ_CHECK(c > 0x20 && c < 0x7F);
    FUZZ_CHECK(Text("\"<>`{}").find(ch) == Text::npos);
  }
  // Only escapes were added: without a '%' of its own the address comes back.
  std::string utf8;
  if (address.find('%') == Text::npos && TextToUtf8(address, &utf8)) {
    FUZZ_CHECK(PercentDecoded(request) == utf8);
  }
  return 0;
}
