// Rules both windows follow, written once: each window calls these from its
// toolkit code.
#pragma once

#include "app/job_control.h"
#include "host/controls.h"

namespace kestrin {

// A label shows its text on one line: the line breaks are left out (a break
// would show as a glyph, or push the text out of the box). The control keeps
// the text as written ("当前\r\n网址：" included). `Chars` is any string of
// code units in which CR and LF only ever stand for themselves: code page 936,
// UTF-8, UTF-16.
template <typename Chars>
Chars LabelLine(const Chars& text) {
  Chars line;
  for (auto c : text) {
    if (c != '\r' && c != '\n') line += c;
  }
  return line;
}

// The status label (透明标签3) changes just before and just after each
// download of a file: the file's bar goes when it changes.
inline bool HidesProgress(Control written) { return written == Control::透明标签3; }

// After the window's main loop, its surface detached and closed. A worker
// that outlived the close (JobControl::End gave up after kCloseWaitMs) still
// holds the window's address, so the process ends here, without destructors,
// its output flushed. Otherwise returns, and the window goes as usual.
void EndProcessIfWorkerOutlived(const JobControl& run);

}  // namespace kestrin
