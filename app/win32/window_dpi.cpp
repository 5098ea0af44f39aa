#include "app/win32/window_dpi.h"

#include "app/window_scale.h"

namespace kestrin {
namespace {

// Windows 10 (1607) and later; looked up, so the program still starts on 7.
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using GetDpiForSystemFn = UINT(WINAPI*)();
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

template <typename Fn>
Fn User32Function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 != nullptr
             ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user32, name)))
             : nullptr;
}

HFONT StockGuiFont() { return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

}  // namespace

int SystemDpi() {
  static const GetDpiForSystemFn getDpiForSystem =
      User32Function<GetDpiForSystemFn>("GetDpiForSystem");
  if (getDpiForSystem != nullptr) return static_cast<int>(getDpiForSystem());
  // Vista to 8.1: an aware process's screen DC reports the system DPI.
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : kDesignDpi;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : kDesignDpi;
}

int WindowDpi(HWND window) {
  static const GetDpiForWindowFn getDpiForWindow =
      User32Function<GetDpiForWindowFn>("GetDpiForWindow");
  if (getDpiForWindow != nullptr) {
    const UINT dpi = getDpiForWindow(window);
    if (dpi != 0) return static_cast<int>(dpi);
  }
  return SystemDpi();
}

SIZE OuterSizeForDpi(int clientWidth, int clientHeight, DWORD style, DWORD exStyle, int dpi) {
  static const AdjustWindowRectExForDpiFn adjustForDpi =
      User32Function<AdjustWindowRectExForDpiFn>("AdjustWindowRectExForDpi");
  RECT r = {0, 0, clientWidth, clientHeight};
  // Without the ForDpi function there is one DPI, the system's, which the
  // plain function's frame already has.
  if (adjustForDpi == nullptr || !adjustForDpi(&r, style, FALSE, exStyle, static_cast<UINT>(dpi)))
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
