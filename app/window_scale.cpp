#include "app/window_scale.h"

#include <cmath>
#include <cstdint>

namespace kestrin {

int ScaleForDpi(int value, int dpi) {
  const std::int64_t product = static_cast<std::int64_t>(value) * dpi;
  // Half the divisor added away from zero, then truncated: MulDiv's rounding.
  const std::int64_t half = kDesignDpi / 2;
  return static_cast<int>(product >= 0 ? (product + half) / kDesignDpi
                                       : (product - half) / kDesignDpi);
}

DesignBox ScaleForDpi(const DesignBox& box, int dpi) {
  // The edges are scaled, not the sizes: boxes that touch in the design
  // still touch, never overlap by a rounding.
  const int left = ScaleForDpi(box.left, dpi), top = ScaleForDpi(box.top, dpi);
  return {left, top, ScaleForDpi(box.left + box.width, dpi) - left,
          ScaleForDpi(box.top + box.height, dpi) - top};
}

DesignBox ScaledControlBox(Control control, int dpi) {
  const ControlDesign& d = kWindowDesign[static_cast<int>(control)];
  return ScaleForDpi(DesignBox{d.left, d.top, d.width, d.height}, dpi);
}

DesignBox ScaledProgressBox(int dpi) { return ScaleForDpi(kProgressBarDesign, dpi); }
int ScaledClientWidth(int dpi) { return ScaleForDpi(kClientWidth, dpi); }
int ScaledClientHeight(int dpi) { return ScaleForDpi(kClientHeight, dpi); }

int DpiFromResolution(double dotsPerInch) {
  if (!(dotsPerInch > 0) || !std::isfinite(dotsPerInch)) return kDesignDpi;
  // Beyond any screen: a broken setting must not make the window absurd.
  if (dotsPerInch > 96.0 * 8) return 96 * 8;
  const long whole = std::lround(dotsPerInch);
  return whole < 1 ? 1 : static_cast<int>(whole);
}

}  // namespace kestrin
