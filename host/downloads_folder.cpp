/*
 * Creates the downloads folder that ChooseDownloadsFolder picks, and reads the XDG download
 * directory out of the text of a user-dirs.dirs file.
 */
#include "host/downloads_folder.h"

#include <sstream>

#include "host/files.h"

namespace kestrin {

DownloadsFolderChoice MakeDownloadsFolder() {
  const DownloadsFolderChoice choice = ChooseDownloadsFolder();
  if (FileExists(choice.folder)) return choice;
  // A folder beside the program is made one level deep, so its parent must already exist; the
  // user's folder is made with its parents. Both results are ignored.
  if (choice.besideProgram) {
    MakeDirectory(choice.folder);
  } else {
    MakeDirectories(choice.folder);
  }
  return choice;
}

std::string XdgDownloadDirFrom(const std::string& userDirs, const std::string& home) {
  std::string found = home + "/Downloads";
  std::istringstream lines(userDirs);
  std::string line;
  const std::string key = "XDG_DOWNLOAD_DIR=\"";
  while (std::getline(lines, line)) {
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    std::size_t open = start + key.size();
    std::size_t close = line.find('"', open);
    if (close == std::string::npos) continue;
    std::string value = line.substr(open, close - open);
    // The file allows only these two forms; anything else is ignored, as the
    // desktop's own reader does.
    if (value == "$HOME" || value.rfind("$HOME/", 0) == 0) {
      // substr(5) drops "$HOME" and keeps the rest: "$HOME/Books" with home "/home/a" gives
      // "/home/a/Books". A later usable line replaces an earlier one.
      found = home + value.substr(5);
    } else if (!value.empty() && value[0] == '/') {
      found = value;
    }
    while (found.size() > 1 && found.back() == '/') found.pop_back();
  }
  return found;
}

}  // namespace kestrin
