/*
 * Chooses the settings folder on Windows. It is the program's own folder when a kestrin.ini
 * already sits there and files can be created in it. Otherwise it is the roaming application-data
 * folder plus Kestrin.
 */
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "host/files.h"
#include "host/run_directory.h"
#include "host/settings_path.h"
#include "host/text_encoding.h"

namespace kestrin {

SettingsLocation UserSettingsLocation() {
  const Text program = RunDirectory();
  if (FileExists(JoinPath(program, kSettingsFileName)) && CanCreateFilesIn(program)) {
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
  // CoTaskMemFree accepts null, so this runs whether or not the lookup succeeded.
  CoTaskMemFree(roaming);
  return {folder, kSettingsFileName};
}

}  // namespace kestrin
