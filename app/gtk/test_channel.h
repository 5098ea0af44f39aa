// The window test variant's question channel: one command a line on standard
// input, one line of JSON (UTF-8) on standard output for each, as
// {"ok":true,...} or {"ok":false,"error":...}. Read-only apart from the
// clipboard and a button click; real typing and clicks come from the test
// through the X server.
//
//   layout           "window": width, height, resizable, title;
//                    "controls": per control name, x, y, width, height, mapped,
//                    editable, multiLine, wraps, scrollBars, id, accessibleName, text;
//                    "progress": x, y, width, height, mapped, fraction
//   text NAME        "text": the control's text as it shows
//   dialog           "open": the closing message is open; then its title,
//                    text and "ok": OK's centre on screen as [x, y]
//   origin           "origin": the client area's top left on screen as [x, y]
//   focus            "focus": the name of the focused control, or ""
//   clipboard TEXT   puts TEXT (with "\\", "\t", "\n", "\r" escaped) on the clipboard
//   click            clicks 按钮1 (also past a modal message)
//   running          "running": true while a worker runs
//   xid              "xid": the window's X window (for xprop and xdotool)
//   menu             the options menu: "open", and "items": per item its
//                    "text", "sensitive", "checked" (check items) and "at": its centre on
//                    screen as [x, y] (while open), so the test clicks it for real
//   following        the list of followed books: "open"; then its "title", its
//                    client area's "origin" on screen, "width", "height", "scale",
//                    "rows" (per row "title", "episodes", "lastCheck",
//                    "lastError" as shown, and "at": its centre on screen),
//                    "selected" (-1: none), "problem" (the line under the
//                    list, "" when hidden) and "buttons" (per button "text",
//                    "sensitive", "at"), so the test clicks them for real
//
// End of input closes the window as its close box does.
#pragma once

namespace kestrin {

class MainWindow;

void AttachTestChannel(MainWindow& window);

}  // namespace kestrin
