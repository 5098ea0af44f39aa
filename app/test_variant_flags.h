// The command line of the windows' test variants (kestrin-window-test,
// kestrin-test-window.exe), which the shipped programs never read:
//
//   --episode-prefix URL   episode pages come from the test's own site
//   --fixed-delay-ms N     the fixed delay, shortened
//
// Anything else is passed over.
#pragma once

#include <vector>

#include "job/book_download.h"
#include "text/text.h"

namespace kestrin {

// `args`: the arguments after the program's name.
BookDownloadOptions ParseTestVariantFlags(const std::vector<Text>& args);

}  // namespace kestrin
