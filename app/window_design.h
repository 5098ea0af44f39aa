// MainWindow as designed: the client area, the title and one row per control.
// Both windows lay themselves out from this table.
#pragma once

#include <array>

#include "host/controls.h"
#include "kestrin_build.h"

namespace kestrin {

// The design's outer size, frame and title bar included, at 96 DPI; the
// Win32 window keeps it whatever frame the system draws.
inline constexpr int kOuterWidth = 439;
inline constexpr int kOuterHeight = 355;
inline constexpr int kClientWidth = 433;   // the outer size less a usual
inline constexpr int kClientHeight = 330;  // frame and title bar
inline constexpr char kWindowTitle[] = "Kestrin小说下载";

// A box in the client area, in pixels of a 96-DPI screen.
struct DesignBox {
  int left, top, width, height;
};

enum class ControlKind { kButton, kEdit, kMultiLineEdit, kLabel };

struct ControlDesign {
  Control control;
  ControlKind kind;
  int left, top, width, height;  // in the client area
  bool centred;                  // labels: text centred horizontally
  // Edit boxes: the caption beside the box, what a screen reader calls it.
  const char* accessibleName;
  const char* initialText;  // when the window opens; 按钮1's: it starts a download
  const char* busyText;     // 按钮1 only: the caption while a download is under way
};

inline constexpr ControlDesign kWindowDesign[kControlCount] = {
    {Control::按钮1, ControlKind::kButton, 312, 40, 112, 40, true, nullptr,
     "开始下载", "停止下载"},
    {Control::编辑框1, ControlKind::kEdit, 56, 40, 248, 40, false, "网址",
     "http://" KESTRIN_SITE_HOST "/book/975.html", nullptr},
    {Control::编辑框2, ControlKind::kEdit, 168, 200, 128, 32, false, "每集下载间隔时间",
     "3", nullptr},
    {Control::编辑框3, ControlKind::kMultiLineEdit, 64, 264, 368, 48, false, "当前网址",
     "", nullptr},
    {Control::透明标签1, ControlKind::kLabel, 8, 40, 48, 32, false, nullptr,
     "网址：", nullptr},
    {Control::透明标签2, ControlKind::kLabel, 8, 88, 424, 32, true, nullptr,
     "", nullptr},
    {Control::透明标签3, ControlKind::kLabel, 8, 144, 424, 32, true, nullptr,
     "", nullptr},
    {Control::透明标签4, ControlKind::kLabel, 8, 200, 136, 32, false, nullptr,
     "每集下载间隔时间：", nullptr},
    {Control::透明标签5, ControlKind::kLabel, 312, 200, 96, 32, false, nullptr,
     "秒", nullptr},
    {Control::透明标签6, ControlKind::kLabel, 8, 256, 56, 64, false, nullptr,
     "当前\r\n网址：", nullptr},
};

// 按钮1's two captions: it starts a download, or stops the one under way.
inline constexpr const char* kStartCaption = kWindowDesign[0].initialText;
inline constexpr const char* kStopCaption = kWindowDesign[0].busyText;
static_assert(kWindowDesign[0].control == Control::按钮1);

// The text a control has when the window opens.
inline Text InitialControlText(Control control) {
  return kWindowDesign[static_cast<int>(control)].initialText;
}
inline std::array<Text, kControlCount> InitialControlTexts() {
  std::array<Text, kControlCount> texts;
  for (int i = 0; i < kControlCount; ++i) texts[i] = kWindowDesign[i].initialText;
  return texts;
}

// The bar of the file being downloaded, under the status label (透明标签3);
// shown only while a file downloads.
inline constexpr DesignBox kProgressBarDesign = {8, 178, 424, 16};

// The typing filter of 编辑框2: a typed printable character is kept only
// when it is a digit or "-" (control keys and pasted text are not filtered).
inline bool PauseBoxAcceptsTyped(char32_t c) { return (c >= U'0' && c <= U'9') || c == U'-'; }

}  // namespace kestrin
