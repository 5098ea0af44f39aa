// Where a run's book folders go.
#pragma once

#include "text/text.h"

namespace kestrin {

// Runs once the window and its controls exist: makes the Downloads folder
// beside the program when it is missing. Gives the folder the runs write into:
// that one, or - when it can be neither made nor written, as in a folder under
// Program Files - the user's own Downloads folder.
Text OnMainWindowCreated();

}  // namespace kestrin
