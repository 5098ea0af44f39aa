/*
 * Picks the downloads folder on POSIX. The Downloads folder beside the program is used when the
 * program's folder passes FolderIsUsersOwn. Otherwise the XDG download directory from
 * user-dirs.dirs under the config home is used. HOME and XDG_CONFIG_HOME count only when they are
 * absolute; the password entry and fixed fallbacks stand behind them.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/downloads_folder.h"
#include "host/files.h"
#include "host/run_directory.h"
#include "host/text_encoding.h"

namespace kestrin {
namespace {

std::string HomeFolder() {
  // A relative HOME is ignored. With neither a usable HOME nor a password entry, /tmp stands in.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/tmp";
}

bool UnderFolder(const std::string& path, const std::string& folder) {
  // The added slash makes "/usrx" not count as under "/usr", while "/usr" itself and "/usr/local"
  // do.
  return path == folder || path.rfind(folder + "/", 0) == 0;
}

}  // namespace

bool FolderIsUsersOwn(const std::string& folder) {
  // The system's trees belong to the package manager, even when root could
  // write them.
  static const char* const kSystemTrees[] = {"/usr",    "/bin", "/sbin", "/lib", "/lib32", "/lib64",
                                             "/libx32", "/opt", "/snap", "/etc", "/var"};
  if (folder.empty() || folder == "/") return false;
  for (const char* tree : kSystemTrees) {
    if (UnderFolder(folder, tree)) return false;
  }
  struct stat st;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         access(folder.c_str(), W_OK) == 0;
}

DownloadsFolderChoice ChooseDownloadsFolder() { return ChooseDownloadsFolder(RunDirectory()); }

DownloadsFolderChoice ChooseDownloadsFolder(const Text& programFolder) {
  std::string native;
  if (TextToUtf8(programFolder, &native) && FolderIsUsersOwn(native)) {
    return {JoinPath(programFolder, "Downloads"), true};
  }
  std::string home = HomeFolder();
  std::string config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else {
    config = home + "/.config";
  }
  std::ifstream file(config + "/user-dirs.dirs");
  std::ostringstream userDirs;
  // A missing or unreadable file leaves userDirs empty, so XdgDownloadDirFrom falls back to home +
  // "/Downloads".
  userDirs << file.rdbuf();
  Text folder;
  // A download folder that 936 cannot spell: the home folder's Downloads.
  if (!Utf8ToText(XdgDownloadDirFrom(userDirs.str(), home), &folder) &&
      !Utf8ToText(home + "/Downloads", &folder)) {
    folder = "/tmp/Downloads";
  }
  return {folder, false};
}

}  // namespace kestrin
