// The window test variant's question channel: one command a line on standard
// input, the answer on standard output as lines ending with "end". Read-only
// apart from the clipboard and a button click; real typing and clicks come
// from the test through the X server.
//
//   layout           window, one line per control, progress bar (tab-separated)
//   text NAME        the control's text as it shows
//   dialog           the closing message: title, text, OK's centre on screen; or "none"
//   origin           the client area's top left on screen
//   focus            the name of the focused control, or "none"
//   clipboard TEXT   puts TEXT on the clipboard
//   click            clicks 按钮1 (also past a modal message)
//   running          1 while a worker runs, else 0
//
// Texts are UTF-8 with "\\", "\t", "\n", "\r" escaped. End of input closes
// the window as its close box does.
#pragma once

namespace kestrin {

class MainWindow;

void AttachTestChannel(MainWindow* window);

}  // namespace kestrin
