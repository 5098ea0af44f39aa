/*
 * Fills the table of run-time Windows calls once, from kernel32 and user32 as already loaded in
 * the process, and puts a local fallback wherever a name is not found. The three power calls are
 * replaced together when any one is missing, so a real call is never paired with a fallback. The
 * DPI calls are replaced one by one.
 */
#include "host/looked_up_calls_win32.h"

namespace kestrin {
namespace {

constexpr int kFallbackDpi = 96;

// GetProcAddress gives a generic function pointer; this one is the call's own.
template <typename Call>
void Look(HMODULE module, const char* name, Call* call) {
  // A null module leaves the pointer null, so the fallback takes its place.
  FARPROC found = module != nullptr ? GetProcAddress(module, name) : nullptr;
  *call = reinterpret_cast<Call>(reinterpret_cast<void (*)()>(found));
}

HANDLE WINAPI NoPowerRequest(PREASON_CONTEXT) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return INVALID_HANDLE_VALUE;
}
BOOL WINAPI NoPowerRequestChange(HANDLE, POWER_REQUEST_TYPE) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return FALSE;
}

UINT WINAPI ScreenDpi() {
  HDC screen = GetDC(nullptr);
  // A failed GetDC, or an answer of zero or less, gives 96.
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : kFallbackDpi;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return static_cast<UINT>(dpi > 0 ? dpi : kFallbackDpi);
}

UINT WINAPI UnknownWindowDpi(HWND) { return 0; }

BOOL WINAPI AdjustForSystemDpi(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle, UINT) {
  return AdjustWindowRectEx(rect, style, menu, exStyle);
}

LookedUpCalls LookUp() {
  LookedUpCalls calls;
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  Look(kernel, "PowerCreateRequest", &calls.powerCreateRequest);
  Look(kernel, "PowerSetRequest", &calls.powerSetRequest);
  Look(kernel, "PowerClearRequest", &calls.powerClearRequest);
  // All or none: a request made by the real create call must be set and cleared by the real calls.
  if (!calls.powerCreateRequest || !calls.powerSetRequest || !calls.powerClearRequest) {
    calls.powerCreateRequest = &NoPowerRequest;
    calls.powerSetRequest = &NoPowerRequestChange;
    calls.powerClearRequest = &NoPowerRequestChange;
  }

  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  Look(user32, "GetDpiForSystem", &calls.getDpiForSystem);
  Look(user32, "GetDpiForWindow", &calls.getDpiForWindow);
  Look(user32, "AdjustWindowRectExForDpi", &calls.adjustWindowRectExForDpi);
  if (!calls.getDpiForSystem) calls.getDpiForSystem = &ScreenDpi;
  if (!calls.getDpiForWindow) calls.getDpiForWindow = &UnknownWindowDpi;
  if (!calls.adjustWindowRectExForDpi) calls.adjustWindowRectExForDpi = &AdjustForSystemDpi;
  return calls;
}

}  // namespace

const LookedUpCalls& SystemLookedUpCalls() {
  // A function-local static, so the table is filled once, on the first call, even when threads
  // race to it.
  static const LookedUpCalls calls = LookUp();
  return calls;
}

}  // namespace kestrin
