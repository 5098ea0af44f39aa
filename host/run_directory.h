// The program file's folder, and the start of the host services.
#pragma once

#include "text/text.h"

namespace kestrin {

// The folder of the program file, without a trailing separator (a drive's
// root gives "C:" alone on Windows, the file system root "" on Linux, so that
// JoinPath(RunDirectory(), "Downloads") names the folder beside the program).
Text RunDirectory();

// Start of the host services: makes RunDirectory the current directory.
// false when it could not be made so.
bool StartHostServices();

}  // namespace kestrin
