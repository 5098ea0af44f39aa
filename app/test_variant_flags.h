// The command line of the windows' test variants (kestrin-window-test,
// kestrin-test-window.exe), which the shipped programs never read:
//
//   --episode-prefix URL   episode pages come from the test's own site
//   --fixed-delay-ms N     the fixed delay, shortened
//   --settings-folder DIR  the settings file is DIR/kestrin.ini (and the
//                          followed books DIR/following.ini); without it, a
//                          folder "settings" beside the test variant, so that
//                          no test reads or writes its user's own files
//   --open-log FILE        a folder the window would open is written to FILE
//                          as a line (UTF-8) instead; without it, nothing opens
//   --notice-log FILE      a notice's body is written to FILE as a line
//                          instead of reaching the desktop; without it, none
//                          is sent
//
// The daily check's units go to DIR/systemd-user (Linux).
//
// Anything else is passed over (a variant may read flags of its own).
#pragma once

#include <vector>

#include "app/options.h"
#include "job/book_download.h"
#include "text/text.h"

namespace kestrin {

struct TestVariantFlags {
  BookDownloadOptions job;  // what each run starts from
  OptionsSetup options;     // where the options menu keeps its settings
};

// `args`: the arguments after the program's name.
TestVariantFlags ParseTestVariantFlags(const std::vector<Text>& args);

}  // namespace kestrin
