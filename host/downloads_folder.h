// Where book folders go when the user names no folder: the window's run and
// kestrin-cli without --output both ask here.
//
// The folder beside the program, "Downloads", when the program runs from a
// folder its user owns and can write (a build tree, an unpacked archive).
// An installed program (/usr/bin, even run as root, or any folder the user
// cannot write) would fail every run there, so it uses the user's download
// folder instead (the XDG download directory, ~/Downloads by default). On
// Windows the test is whether a file can be written there (a folder under
// Program Files exists but refuses a program run asInvoker), and the
// fallback is the user's known Downloads folder, also for a program installed
// under %LOCALAPPDATA%\Programs or Program Files, writable or not.
#pragma once

#include <string>

#include "text/text.h"

namespace kestrin {

struct DownloadsFolderChoice {
  Text folder;
  // true: the folder beside the program (made one level deep when missing);
  // false: the user's download folder (made with its parents when missing).
  bool besideProgram = true;
};

DownloadsFolderChoice ChooseDownloadsFolder();
// The same for a program in `programFolder`.
DownloadsFolderChoice ChooseDownloadsFolder(const Text& programFolder);

// ChooseDownloadsFolder, made when it is missing (beside the program one
// level deep, as the job expects it; the user's download folder with its
// parents). The window's start and its 打开下载文件夹 both call it; a failure
// shows nothing (the run reports the folder it cannot write).
DownloadsFolderChoice MakeDownloadsFolder();

// The XDG download directory named by the text of a user-dirs.dirs file, in
// UTF-8: its XDG_DOWNLOAD_DIR="$HOME/..." or "/..." line with $HOME
// expanded; home + "/Downloads" when there is no usable line.
std::string XdgDownloadDirFrom(const std::string& userDirs, const std::string& home);

// A folder the program may keep its downloads beside: not one of the
// system's own trees (/usr, /bin, /opt ...), owned by the user and writable.
// UTF-8 path. Always true on Windows, where ChooseDownloadsFolder tries a
// write instead.
bool FolderIsUsersOwn(const std::string& folder);

}  // namespace kestrin
