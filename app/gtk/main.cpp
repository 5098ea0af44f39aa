// kestrin: the book download in its window.
#include <cstdio>
#include <cstring>

#include "app/gtk/main_window.h"
#include "kestrin_build.h"

namespace {

// ASCII only: string literals here are code page 936 bytes, the terminal's
// are UTF-8. The manual page is made from this text (help2man).
const char kHelp[] =
    "Usage: kestrin [OPTION]\n"
    "Download every episode of an audio book, in a window.\n"
    "\n"
    "The window opens with the address of a book page, the pause between\n"
    "episodes in seconds and one button. The button starts the run and, pressed\n"
    "again, stops it; the file under way is dropped. Each book gets a folder named\n"
    "after its title, one file per episode (1.m4a, 2.m4a ...). Esc or the close\n"
    "box closes the window, stopping a run first.\n"
    "\n"
    "Options:\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "The window takes no other options.\n"
    "\n"
    "Where the books go:\n"
    "  Downloads beside the program when the program's folder is the user's own\n"
    "  and writable (a build tree); installed (/usr/bin), the user's download\n"
    "  folder: XDG_DOWNLOAD_DIR of ~/.config/user-dirs.dirs, ~/Downloads by\n"
    "  default.\n"
    "\n"
    "kestrin-cli runs the same download without a window.\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered before GTK starts, so that they work without a display.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) return std::fputs(kHelp, stdout) < 0;
    if (std::strcmp(argv[i], "--version") == 0) return std::puts("kestrin " KESTRIN_VERSION) < 0;
  }
  return kestrin::RunMainWindow(kestrin::BookDownloadOptions());
}
