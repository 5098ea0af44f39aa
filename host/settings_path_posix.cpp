/*
 * Picks the per-user folder for the settings file: an absolute XDG_CONFIG_HOME, else HOME with
 * .config, else the password entry's home with .config, then appends kestrin and converts it to a
 * Text. An empty folder means no place was found.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "host/files.h"
#include "host/settings_path.h"
#include "host/text_encoding.h"

namespace kestrin {

SettingsLocation UserSettingsLocation() {
  std::string config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    config = std::string(home) + "/.config";
  } else if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    config = std::string(entry->pw_dir) + "/.config";
  }
  Text folder;
  // A folder whose name 936 cannot hold is no place for the file.
  if (config.empty() || !Utf8ToText(config + "/kestrin", &folder)) folder.clear();
  return {folder, kSettingsFileName};
}

}  // namespace kestrin
