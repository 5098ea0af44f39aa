// kestrin-window-test: the window program as the window tests drive it. The
// shipped program reads no option and no environment variable; this variant
// takes the test's settings on its command line and answers questions about
// its live widgets on standard input and output (test_channel.h).
//
//   kestrin-window-test [--episode-prefix URL] [--fixed-delay-ms N]
#include <cstdlib>
#include <cstring>

#include "app/gtk/main_window.h"
#include "app/gtk/test_channel.h"

int main(int argc, char** argv) {
  kestrin::WindowOptions options;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--episode-prefix") == 0 && i + 1 < argc) {
      options.job.episodePrefix = argv[++i];
    } else if (std::strcmp(argv[i], "--fixed-delay-ms") == 0 && i + 1 < argc) {
      options.job.fixedDelayMs = std::atoi(argv[++i]);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return kestrin::RunKestrinWindow(&argc, &argv, options, kestrin::AttachTestChannel);
}
