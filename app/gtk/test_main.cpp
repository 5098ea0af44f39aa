// kestrin-window-test: the window program as the window tests drive it. The
// shipped program reads no option and no environment variable; this variant
// takes the test's settings on its command line (app/test_variant_flags.h)
// and answers questions about its live widgets on standard input and output
// (test_channel.h).
#include "app/gtk/main_window.h"
#include "app/gtk/test_channel.h"
#include "app/test_variant_flags.h"

int main(int argc, char** argv) {
  // Linux arguments are UTF-8; the flags' values are plain ASCII.
  const std::vector<kestrin::Text> args(argv + 1, argv + argc);
  const kestrin::TestVariantFlags flags = kestrin::ParseTestVariantFlags(args);
  return kestrin::RunMainWindow(flags.job, kestrin::AttachTestChannel, flags.options);
}
