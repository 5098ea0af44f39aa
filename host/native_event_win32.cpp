#include <windows.h>

#include "host/native_event.h"

namespace kestrin {

void* CreateNativeEvent() {
  // Manual reset: once stopped, every later wait sees it at once.
  return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

void SetNativeEvent(void* event) {
  if (event != nullptr) SetEvent(static_cast<HANDLE>(event));
}

void CloseNativeEvent(void* event) {
  if (event != nullptr) CloseHandle(static_cast<HANDLE>(event));
}

}  // namespace kestrin
