// URL parts of arbitrary texts: every URL gives a path that begins with "/".
#include <cstdio>

#include "fuzz/fuzz_support.h"
#include "web/url_parts.h"

using namespace kestrin;
using namespace kestrin::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool domainOnly = in.ConsumeBool();
  const bool keepPort = in.ConsumeBool();
  const bool giveLevels = in.ConsumeBool();
  const int levels = in.ConsumeIntegral<int>();  // huge counts must stay quick
  const Text url = ToValidText(in.ConsumeRemainingBytesAsString());

  const Text path = UrlPath(url);
  FUZZ_CHECK(!path.empty() && path[0] == '/');
  // The path is the URL's own tail, or "/" when it has none.
  FUZZ_CHECK(path == "/" || (url.size() >= path.size() &&
                             url.compare(url.size() - path.size(), path.size(), path) == 0));

  const std::optional<int> levelsArg = giveLevels ? std::optional<int>(levels) : std::nullopt;
  const Text host = UrlHost(url, domainOnly, keepPort, levelsArg);
  FUZZ_CHECK(ToLowerCase(host) == host);
  if (!keepPort) FUZZ_CHECK(FindText(host, ":") == -1);
  const Text plain = UrlHost(url);
  const Text withPort = UrlHost(url, std::nullopt, true);
  FUZZ_CHECK(withPort.compare(0, plain.size(), plain) == 0);  // the port only adds

  (void)UrlPort(url);
  return 0;
}
