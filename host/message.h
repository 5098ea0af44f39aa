// The message box.
#pragma once

#include <optional>

#include "text/text.h"

namespace kestrin {

// A modal box with the MessageBoxA flags (task-modal unless they ask for
// system-modal), title "信息：" and no owner when left out. Gives the button
// pressed: 0 OK, 1 Cancel, 2 Abort, 3 Retry, 4 Ignore, 5 Yes, 6 No; -1 when
// none was (the box could not be shown, or the run was stopped: a stop
// dismisses an open box at once). Goes through the installed ControlSurface
// when there is one, else to the system's own box.
int ShowMessage(const Text& text, int flags = 0, std::optional<Text> title = std::nullopt,
                void* owner = nullptr);

// The system's own box on the calling thread (Windows); elsewhere the text
// goes to the standard error stream and the result is 0.
int ShowNativeMessage(const Text& text, int flags, const Text& title, void* owner);

}  // namespace kestrin
