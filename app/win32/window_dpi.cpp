#include "app/win32/window_dpi.h"

#include "app/window_scale.h"
#include "host/looked_up_calls_win32.h"

namespace kestrin {
namespace {

HFONT StockGuiFont() { return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

}  // namespace

int SystemDpi() {
  const int dpi = static_cast<int>(SystemLookedUpCalls().getDpiForSystem());
  return dpi > 0 ? dpi : kDesignDpi;
}

int WindowDpi(HWND window) {
  const UINT dpi = SystemLookedUpCalls().getDpiForWindow(window);
  return dpi != 0 ? static_cast<int>(dpi) : SystemDpi();
}

SIZE OuterSizeForDpi(int clientWidth, int clientHeight, DWORD style, DWORD exStyle, int dpi) {
  RECT r = {0, 0, clientWidth, clientHeight};
  if (!SystemLookedUpCalls().adjustWindowRectExForDpi(&r, style, FALSE, exStyle,
                                                       static_cast<UINT>(dpi)))
    AdjustWindowRectEx(&r, style, FALSE, exStyle);
  return {r.right - r.left, r.bottom - r.top};
}
HFONT CreateGuiFontForDpi(int dpi) {
  HFONT stock = StockGuiFont();
  const int system = SystemDpi();
  if (dpi == kDesignDpi && system == kDesignDpi) return stock;
  LOGFONTW font;
  if (GetObjectW(stock, sizeof(font), &font) != sizeof(font)) return stock;
  // An aware process gets the stock font at the system DPI; its height at
  // 96 is where the scaling starts, so that every DPI gets the same size
  // the design's boxes were drawn for.
  const int designHeight = MulDiv(font.lfHeight, kDesignDpi, system);
  font.lfHeight = ScaleForDpi(designHeight, dpi);
  font.lfWidth = 0;
  HFONT scaled = CreateFontIndirectW(&font);
  return scaled != nullptr ? scaled : stock;
}

void FreeGuiFont(HFONT font) {
  if (font != nullptr && font != StockGuiFont()) DeleteObject(font);
}

}  // namespace kestrin
