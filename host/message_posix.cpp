#include <cstdio>

#include "host/message.h"
#include "host/text_encoding.h"

namespace kestrin {

int ShowNativeMessage(const Text& text, int, const Text& title, void*) {
  // No window toolkit in the core on Linux: the windowed front end installs a
  // ControlSurface with its own dialog.
  std::fprintf(stderr, "%s %s\n", TextToUtf8Lossy(title).c_str(), TextToUtf8Lossy(text).c_str());
  return 0;
}

}  // namespace kestrin
