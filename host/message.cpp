/*
 * Shows a box through the installed ControlSurface or else the system's, titled "信息：" by default;
 * gives -1 without showing one once a stop was requested.
 */
#include "host/message.h"

#include "host/controls.h"
#include "host/stop_signal.h"

namespace kestrin {

int ShowMessage(const Text& text, int flags, std::optional<Text> title, void* owner) {
  if (StopRequested()) return -1;
  Text boxTitle = title.has_value() ? *title : Text("信息：");
  if (ControlSurface* surface = InstalledControlSurface()) {
    return surface->ShowMessageBox(text, flags, boxTitle);
  }
  return ShowNativeMessage(text, flags, boxTitle, owner);
}

}  // namespace kestrin
