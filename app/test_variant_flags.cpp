#include "app/test_variant_flags.h"

#include <cstdlib>

namespace kestrin {

BookDownloadOptions ParseTestVariantFlags(const std::vector<Text>& args) {
  BookDownloadOptions options;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    const Text& name = args[i];
    if (CompareText(name, "--episode-prefix") == 0) {
      options.episodePrefix = args[++i];
    } else if (CompareText(name, "--fixed-delay-ms") == 0) {
      options.fixedDelayMs = std::atoi(args[++i].c_str());
    }
  }
  return options;
}

}  // namespace kestrin
