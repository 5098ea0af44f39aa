#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "host/downloads_folder.h"
#include "host/files.h"
#include "host/run_directory.h"
#include "host/text_encoding.h"

namespace kestrin {
namespace {

bool IsFolder(const Text& path) {
  std::wstring wide;
  if (!TextToWide(path, &wide)) return false;
  DWORD attributes = GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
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

// A folder programs are installed into: the user's own (%LOCALAPPDATA%\Programs,
// where a per-user installer puts them) or the machine's Program Files. The
// user's folder can be written, but it is hidden under AppData and the
// uninstaller removes it: books kept there would be lost.
std::wstring KnownFolder(const KNOWNFOLDERID& id) {
  PWSTR known = nullptr;
  std::wstring path;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &known))) path = known;
  CoTaskMemFree(known);
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  return path;
}

bool InProgramsFolder(const Text& folder) {
  std::wstring path;
  if (!TextToWide(folder, &path)) return false;
  std::wstring localAppData = KnownFolder(FOLDERID_LocalAppData);
  // FOLDERID_UserProgramFiles is that folder unless moved; some systems
  // (wine) do not know it, installers use the path.
  const std::wstring roots[] = {localAppData.empty() ? L"" : localAppData + L"\\Programs",
                                KnownFolder(FOLDERID_UserProgramFiles), KnownFolder(FOLDERID_ProgramFiles),
                                KnownFolder(FOLDERID_ProgramFilesX86)};
  for (const std::wstring& root : roots) {
    // Case does not matter in Windows paths; the next character must end a name.
    if (!root.empty() && path.size() >= root.size() &&
        CompareStringOrdinal(path.c_str(), static_cast<int>(root.size()), root.c_str(),
                             static_cast<int>(root.size()), TRUE) == CSTR_EQUAL &&
        (path.size() == root.size() || path[root.size()] == L'\\' || path[root.size()] == L'/')) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool FolderIsUsersOwn(const std::string&) { return true; }

DownloadsFolderChoice ChooseDownloadsFolder() { return ChooseDownloadsFolder(RunDirectory()); }

DownloadsFolderChoice ChooseDownloadsFolder(const Text& programFolder) {
  const Text beside = JoinPath(programFolder, "Downloads");
  // The portable case: the folder beside the program, there and writable, or
  // missing in a folder where it can be made; never in an installed program's.
  if (!InProgramsFolder(programFolder) &&
      (IsFolder(beside) ? CanCreateFilesIn(beside) : !FileExists(beside) && CanCreateFilesIn(programFolder))) {
    return {beside, true};
  }
  // A program installed, or unpacked where it cannot write, would hide the
  // books or write nothing: the user's own Downloads folder instead.
  Text user = UserDownloadsFolder();
  // Nowhere better: the run then fails on the folder beside the program.
  if (user.empty()) return {beside, true};
  return {user, false};
}

}  // namespace kestrin
