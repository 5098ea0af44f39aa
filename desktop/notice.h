// A notice on the desktop: one per book per check that found something.
//
//   Linux: org.freedesktop.Notifications.Notify on the session bus, with the
//     desktop-entry hint set to the application id so that desktops group it
//     under Kestrin and its icon. replaces_id is not relied on (some desktops
//     ignore it): every notice stands on its own.
//   Windows: the notification-area balloon, which Windows 10 and later show
//     as a toast in the action center. A toast of our own would need WinRT,
//     which the toolchain's headers lack.
//
// Without a session bus or a notification server nothing is sent and the
// caller goes on.
#pragma once

#include "text/text.h"

namespace kestrin {

// The notices' title.
inline constexpr char kNoticeTitle[] = "Kestrin";

struct Notice {
  Text title;   // kNoticeTitle
  Text body;    // one line, e.g. "三体：新增 3 集（第 501–503 集）"
  Text folder;  // opened by a click on the notice where the platform allows it; may be empty
};

// false: nothing was sent (no bus, no server, the system refused).
bool SendNotice(const Notice& notice);

// Waits at most `maxMilliseconds` for a click on the notices this process
// sent, opening the clicked notice's folder; returns as soon as each of them
// was clicked or closed, at once when none was sent. A sender that ends
// soon (the scheduled check) calls it last: a click reaches only a sender
// that is still there. Afterwards nothing more is heard of those notices.
void AwaitNoticeClicks(int maxMilliseconds);

}  // namespace kestrin
