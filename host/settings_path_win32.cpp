#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "host/files.h"
#include "host/run_directory.h"
#include "host/settings_path.h"
#include "host/text_encoding.h"

namespace kestrin {
namespace {

// A file can be made in the folder: an unpacked zip, not Program Files
// (which exists but refuses a process run asInvoker).
bool CanWriteInto(const Text& folder) {
  std::wstring probe;
  if (!TextToWide(JoinPath(folder, "~kestrin-write-test.tmp"), &probe)) return false;
  HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

}  // namespace

SettingsLocation UserSettingsLocation() {
  const Text program = RunDirectory();
  if (FileExists(JoinPath(program, kSettingsFileName)) && CanWriteInto(program)) {
    return {program, kSettingsFileName};
  }
  PWSTR roaming = nullptr;
  Text folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming))) {
    if (WideToText(roaming, &folder)) {
      folder = JoinPath(folder, "Kestrin");
    } else {
      folder.clear();
    }
  }
  CoTaskMemFree(roaming);
  return {folder, kSettingsFileName};
}

}  // namespace kestrin
