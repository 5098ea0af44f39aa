#include <windows.h>

#include <shellapi.h>

#include <string>

#include "host/files.h"
#include "desktop/open_folder.h"
#include "host/text_encoding.h"

namespace kestrin {

bool OpenFolder(const Text& folder) {
  std::wstring path;
  if (!FileExists(folder) || !TextToWide(AbsolutePath(folder), &path)) return false;
  // A value above 32 is success; the file manager is a process of its own.
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return result > 32;
}

}  // namespace kestrin
