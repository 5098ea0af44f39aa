#include "app/window_scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrin {
namespace {

TEST(WindowScale, RoundsAsMulDivDoes) {
  const struct {
    int value, dpi, expected;
  } rows[] = {
      {433, 96, 433},  // the design's own resolution changes nothing
      {8, 120, 10},
      {433, 120, 541},  // 541.25
      {330, 120, 413},  // 412.5: a half goes up
      {1, 144, 2},      // 1.5
      {11, 144, 17},    // 16.5: the GUI font's height at 150 %
      {-11, 144, -17},  // a font height: halves away from zero, as MulDiv
      {-11, 120, -14},  // -13.75
      {56, 144, 84},
      {178, 192, 356},
      {0, 192, 0},
      {5, 100, 5},              // 5.208: down
      {1000000, 288, 3000000},  // no overflow of the product
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ScaleForDpi(row.value, row.dpi), row.expected)
        << row.value << " at " << row.dpi << " DPI";
  }
}

TEST(WindowScale, EveryBoxStaysInsideTheScaledClientArea) {
  // Rounding each number by itself must never push a control past the edge
  // of the window, nor make two controls that touch in the design overlap.
  for (int dpi = 96; dpi <= 480; ++dpi) {
    const int width = ScaledClientWidth(dpi), height = ScaledClientHeight(dpi);
    for (int i = 0; i < kControlCount; ++i) {
      const DesignBox box = ScaledControlBox(static_cast<Control>(i), dpi);
      ASSERT_LE(box.left + box.width, width) << "control " << i << " at " << dpi << " DPI";
      ASSERT_LE(box.top + box.height, height) << "control " << i << " at " << dpi << " DPI";
    }
    const DesignBox caption = ScaledControlBox(Control::透明标签1, dpi);
    ASSERT_LE(caption.left + caption.width, ScaledControlBox(Control::编辑框1, dpi).left)
        << dpi << " DPI";
    const DesignBox bar = ScaledProgressBox(dpi);
    ASSERT_LE(bar.left + bar.width, width) << dpi << " DPI";
  }
  // At 96 the window is the design itself.
  const DesignBox button = ScaledControlBox(Control::按钮1, 96);
  EXPECT_EQ(button.left, 312);
  EXPECT_EQ(button.width, 112);
  EXPECT_EQ(ScaledProgressBox(96).top, 178);
}

TEST(WindowScale, ResolutionBecomesAWholeDpi) {
  const struct {
    double resolution;
    int dpi;
  } rows[] = {
      {96.0, 96},
      {120.0, 120},
      {144.0, 144},
      {143.6, 144},  // Xft.dpi as a fraction
      {0.0, 96},     // not known
      {-1.0, 96},    // GDK's "not set"
      {std::numeric_limits<double>::quiet_NaN(), 96},
      {1e9, 768},  // a broken setting stays within any screen's reach
  };
  for (const auto& row : rows) {
    EXPECT_EQ(DpiFromResolution(row.resolution), row.dpi) << row.resolution;
  }
}

}  // namespace
}  // namespace kestrin
