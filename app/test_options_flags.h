// The options of the windows' test variants, which the shipped programs
// never read:
//
//   --settings-folder DIR  the settings file is DIR/kestrin.ini; without it, a
//                          folder "settings" beside the test variant, so that no
//                          test reads or writes its user's own options
//   --open-log FILE        a folder the options would open is written to FILE
//                          as a line (UTF-8) instead; without it, nothing opens
//
// Anything else is passed over.
#pragma once

#include <vector>

#include "app/options.h"
#include "text/text.h"

namespace kestrin {

OptionsSetup ParseTestOptionsFlags(const std::vector<Text>& args);

}  // namespace kestrin
