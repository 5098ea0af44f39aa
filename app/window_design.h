// MainWindow as designed: the client area, the title and one row per control.
// Both windows lay themselves out from this table.
#pragma once

#include "host/controls.h"

namespace kestrin {

inline constexpr int kClientWidth = 433;   // the design's 439 x 355 outer size
inline constexpr int kClientHeight = 330;  // less a usual frame and title bar
inline constexpr char kWindowTitle[] = "Kestrin小说下载";

// A box in the client area, in pixels of a 96-DPI screen.
struct DesignBox {
  int left, top, width, height;
};

// 按钮1's two captions: it starts a run, or stops the one under way.
inline constexpr char kStartCaption[] = "开始下载";
inline constexpr char kStopCaption[] = "停止下载";

enum class ControlKind { kButton, kEdit, kMultiLineEdit, kLabel };

struct ControlDesign {
  Control control;
  ControlKind kind;
  int left, top, width, height;  // in the client area
  bool centred;                  // labels: text centred horizontally
  // Edit boxes: the caption beside the box, what a screen reader calls it.
  const char* accessibleName;
};

inline constexpr ControlDesign kWindowDesign[kControlCount] = {
    {Control::按钮1, ControlKind::kButton, 312, 40, 112, 40, true, nullptr},
    {Control::编辑框1, ControlKind::kEdit, 56, 40, 248, 40, false, "网址"},
    {Control::编辑框2, ControlKind::kEdit, 168, 200, 128, 32, false, "每集下载间隔时间"},
    {Control::编辑框3, ControlKind::kMultiLineEdit, 64, 264, 368, 48, false, "当前网址"},
    {Control::透明标签1, ControlKind::kLabel, 8, 40, 48, 32, false, nullptr},
    {Control::透明标签2, ControlKind::kLabel, 8, 88, 424, 32, true, nullptr},
    {Control::透明标签3, ControlKind::kLabel, 8, 144, 424, 32, true, nullptr},
    {Control::透明标签4, ControlKind::kLabel, 8, 200, 136, 32, false, nullptr},
    {Control::透明标签5, ControlKind::kLabel, 312, 200, 96, 32, false, nullptr},
    {Control::透明标签6, ControlKind::kLabel, 8, 256, 56, 64, false, nullptr},
};

// The bar of the file being downloaded, under the status label (透明标签3);
// shown only while a file downloads.
inline constexpr DesignBox kProgressBarDesign = {8, 178, 424, 16};

// The typing filter of 编辑框2: a typed printable character is kept only
// when it is a digit or "-" (control keys and pasted text are not filtered).
inline bool PauseBoxAcceptsTyped(char32_t c) { return (c >= U'0' && c <= U'9') || c == U'-'; }

}  // namespace kestrin
