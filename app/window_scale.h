// The design at another resolution. The table in window_design.h is in
// pixels of a 96-DPI screen; a window on a denser screen multiplies every
// box by dpi/96, rounded as Win32's MulDiv rounds, so that both windows put
// a control on the same pixel and a box never shrinks by truncation.
#pragma once

#include "app/window_design.h"

namespace kestrin {

inline constexpr int kDesignDpi = 96;

// value * dpi / 96 to the nearest integer, halves away from zero.
int ScaleForDpi(int value, int dpi);

// A box of the design: its four edges scaled, as a Win32 RECT would be.
DesignBox ScaleForDpi(const DesignBox& box, int dpi);
DesignBox ScaledControlBox(Control control, int dpi);
DesignBox ScaledProgressBox(int dpi);
int ScaledClientWidth(int dpi);
int ScaledClientHeight(int dpi);

// A screen resolution as a toolkit reports it (dots per inch, fractional,
// 0 or less when unknown) as the whole DPI the design scales by; unknown is 96.
int DpiFromResolution(double dotsPerInch);

}  // namespace kestrin
