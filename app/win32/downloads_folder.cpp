#include "app/win32/downloads_folder.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "host/files.h"
#include "host/run_directory.h"
#include "host/wide_text_win32.h"

namespace kestrin {
namespace {

// A file can be made in the folder. Exists-and-is-a-folder is not enough: a
// folder under Program Files exists but refuses a process run asInvoker.
bool CanWriteInto(const Text& folder) {
  std::wstring probe;
  if (!TextToWide(JoinPath(folder, "~kestrin-write-test.tmp"), &probe)) return false;
  HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

// The user's own Downloads folder; empty when the system has none or its
// name cannot be held in code page 936.
Text UserDownloadsFolder() {
  PWSTR path = nullptr;
  Text folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &path))) {
    if (!WideToText(path, &folder)) folder.clear();
  }
  CoTaskMemFree(path);
  return folder;
}

}  // namespace

Text OnMainWindowCreated() {
  const Text beside = JoinPath(RunDirectory(), "Downloads");
  if (!FileExists(beside)) MakeDirectory(beside);
  if (CanWriteInto(beside)) return beside;
  Text user = UserDownloadsFolder();
  // Nowhere better: the run then fails on the folder beside the program.
  return user.empty() ? beside : user;
}

}  // namespace kestrin
