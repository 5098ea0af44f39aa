/*
 * Tests how the host chooses the folder downloads go to, which is returned as a
 * DownloadsFolderChoice holding the folder and whether it sits beside the program.
 * XdgDownloadDirFrom parses user-dirs text against a given home, and FolderIsUsersOwn decides
 * whether a program folder may hold a Downloads folder. ChooseDownloadsFolder combines the two. On
 * non-Windows the test points HOME and XDG_CONFIG_HOME at a temporary folder and restores them
 * afterwards. On Windows it checks that writability probing leaves nothing behind and that a
 * per-user install location is refused.
 */
#include "host/downloads_folder.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>
#endif

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/files.h"
#include "host/run_directory.h"
#include "tests/support/temp_folder.h"

namespace kestrin {
namespace {

// Each row pairs a user-dirs text with the folder expected for home "/home/u". A line that is
// absent, commented out, unclosed or neither $HOME-based nor absolute gives home + "/Downloads".
// For example, "relative/dl" falls back, while "/srv/media/dl/" is kept with its trailing '/'
// dropped. "$HOMEx/y" also falls back, so $HOME only counts when a '/' or the closing quote
// follows it, and XDG_DOWNLOAD_DIR_OLD is not taken for the key.
TEST(XdgDownloadDir, ReadsTheDownloadLineOfUserDirs) {
  const struct {
    const char* userDirs;
    const char* expected;
  } kCases[] = {
      {"", "/home/u/Downloads"},  // no file: the default
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/u/Downloads"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/下载\"\n",
       "/home/u/下载"},
      {"XDG_DOWNLOAD_DIR=\"/srv/media/dl/\"\n", "/srv/media/dl"},  // absolute, trailing '/' dropped
      {"  XDG_DOWNLOAD_DIR=\"$HOME/a b\"", "/home/u/a b"},         // indented, no final newline
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", "/home/u"},                 // the home folder itself
      {"XDG_DOWNLOAD_DIR=\"relative/dl\"\n", "/home/u/Downloads"},  // not an allowed form
      {"XDG_DOWNLOAD_DIR=\"$HOME/unclosed\n", "/home/u/Downloads"},
      {"#XDG_DOWNLOAD_DIR=\"/x\"\n", "/home/u/Downloads"},  // commented out
      {"XDG_DOWNLOAD_DIR_OLD=\"/x\"\nXDG_DOWNLOAD_DIR=\"$HOMEx/y\"\n", "/home/u/Downloads"},
  };
  for (const auto& c : kCases) {
    // The streamed text names the failing row, since every row shares one test.
    EXPECT_EQ(XdgDownloadDirFrom(c.userDirs, "/home/u"), c.expected) << "user-dirs: " << c.userDirs;
  }
}

#ifndef _WIN32
// Real folders are used so that ownership and writability are actually checked. The nested usr/bin
// returns true because the system trees are matched from the root, not as any path component. A
// regular file, a missing path and the empty string are all refused.
TEST(FolderIsUsersOwn, OnlyAFolderTheUserOwnsAndCanWriteOutsideTheSystemTrees) {
  TempFolder temp;
  std::filesystem::create_directories(temp.path() / "usr" / "bin");
  std::ofstream(temp.path() / "file") << "x";
  const struct {
    std::string folder;
    bool expected;
  } kCases[] = {
      {temp.path().string(), true},                    // a build tree or an unpacked archive
      {(temp.path() / "usr" / "bin").string(), true},  // "usr" only counts at the root
      {"/usr/bin", false},  // installed: never, not even for root, who could write it
      {"/usr/local/bin", false},
      {"/opt/kestrin", false},
      {"/", false},
      {(temp.path() / "missing").string(), false},
      {(temp.path() / "file").string(), false},  // not a folder
      {"", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(FolderIsUsersOwn(c.folder), c.expected) << c.folder;
  }
}

TEST(ChooseDownloadsFolder, AnInstalledProgramUsesTheUsersDownloadFolder) {
  TempFolder home;
  std::filesystem::create_directories(home.path() / "config");
  std::ofstream(home.path() / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n";
  // Both values are copied into strings before setenv runs, since setenv may invalidate pointers
  // returned by getenv; savedConfig is kept only to remember whether the variable was set at all.
  const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
  const std::string savedConfigText = savedConfig ? savedConfig : "";
  setenv("HOME", home.text().c_str(), 1);

  // Row three shows that a program folder the user owns wins over user-dirs: the result is the
  // program folder + "/Downloads", not the "$HOME/dl" the config names.
  const struct {
    const char* configHome;  // nullptr: unset, ~/.config is read
    std::string programFolder;
    std::string expected;
    bool besideProgram;
  } kCases[] = {
      {"config", "/usr/bin", home.text() + "/dl", false},
      {nullptr, "/usr/bin", home.text() + "/Downloads", false},   // no ~/.config/user-dirs.dirs
      {"config", home.text(), home.text() + "/Downloads", true},  // the user's own folder
  };
  for (const auto& c : kCases) {
    if (c.configHome != nullptr) {
      // This is set before each call, so each row sees only its own configuration.
      setenv("XDG_CONFIG_HOME", (home.text() + "/" + c.configHome).c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    DownloadsFolderChoice choice = ChooseDownloadsFolder(c.programFolder);
    EXPECT_EQ(choice.folder, c.expected) << c.programFolder;
    EXPECT_EQ(choice.besideProgram, c.besideProgram) << c.programFolder;
  }

  // The environment is restored so later tests in the same process see the original HOME and
  // XDG_CONFIG_HOME.
  setenv("HOME", savedHome.c_str(), 1);
  if (savedConfig != nullptr) {
    setenv("XDG_CONFIG_HOME", savedConfigText.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}
#else
// A Downloads folder beside the program is chosen while it can be made or written into. A plain
// file in its place forces the user's known Downloads folder. The name listing after each row
// shows that choosing never creates the folder and leaves no probe file inside it.
TEST(ChooseDownloadsFolder, BesideTheProgramOnlyWhereAFileCanBeWritten) {
  TempFolder program;
  const Text beside = JoinPath(program.text(), "Downloads");
  const struct {
    const char* setup;  // what stands where the folder goes
    bool besideProgram;
  } kCases[] = {
      {"missing", true},  // made when the window opens
      {"folder", true},
      {"file", false},  // it can be neither made nor written into
  };
  for (const auto& c : kCases) {
    // Clears the previous row's setup so each row starts from an empty program folder.
    std::filesystem::remove_all(program.path() / "Downloads");
    if (std::string(c.setup) == "folder")
      std::filesystem::create_directory(program.path() / "Downloads");
    if (std::string(c.setup) == "file")
      std::ofstream(program.path() / "Downloads") << "not a folder";
    DownloadsFolderChoice choice = ChooseDownloadsFolder(program.text());
    EXPECT_EQ(choice.besideProgram, c.besideProgram) << c.setup;
    if (c.besideProgram) {
      EXPECT_EQ(choice.folder, beside) << c.setup;
    } else {
      // The user's known Downloads folder, nowhere under the program's.
      EXPECT_FALSE(choice.folder.empty());
      EXPECT_EQ(choice.folder.find(program.text()), Text::npos) << choice.folder;
    }
    // The write probe leaves nothing behind.
    const bool missing = std::string(c.setup) == "missing";
    EXPECT_EQ(Utf8NamesIn(program.path()),
              missing ? std::vector<std::string>{} : std::vector<std::string>{"Downloads"})
        << c.setup;
    if (std::string(c.setup) == "folder") {
      EXPECT_TRUE(Utf8NamesIn(program.path() / "Downloads").empty());
    }
  }
}

// The installed folder and an upper-case spelling of it are both refused. The "Programsx" sibling
// is accepted, which shows the match is on whole path components and not on a string prefix.
TEST(ChooseDownloadsFolder, NeverBesideAnInstalledProgram) {
  // Where a per-user installer puts the program: writable, but hidden under
  // AppData and removed with the program.
  PWSTR known = nullptr;
  // SHGetKnownFolderPath allocates the string; it is copied into a path first and then released
  // with CoTaskMemFree.
  ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known)));
  const std::filesystem::path programs = std::filesystem::path(known) / "Programs";
  CoTaskMemFree(known);
  // The process id keeps concurrent test runs from sharing one folder.
  const std::string name = "kestrin-test-" + std::to_string(GetCurrentProcessId());
  const std::filesystem::path installed = programs / name;
  const std::filesystem::path sibling = programs.string() + "x";  // a name that only starts alike
  std::string upper = installed.string();
  // Passing the char through unsigned char keeps toupper's argument in range for bytes above 0x7F.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::filesystem::create_directories(installed);
  std::filesystem::create_directories(sibling / name);
  const struct {
    std::string programFolder;
    bool besideProgram;
  } kCases[] = {
      {installed.string(), false},
      {upper, false},  // Windows paths ignore case
      {(sibling / name).string(), true},
  };
  for (const auto& c : kCases) {
    DownloadsFolderChoice choice = ChooseDownloadsFolder(c.programFolder);
    EXPECT_EQ(choice.besideProgram, c.besideProgram) << c.programFolder;
    if (!c.besideProgram) {
      EXPECT_EQ(choice.folder.find(programs.string()), Text::npos) << choice.folder;
    }
  }
  // Nothing was written beside the installed program.
  EXPECT_TRUE(Utf8NamesIn(installed).empty());
  std::filesystem::remove_all(installed);
  std::filesystem::remove_all(sibling);
}
#endif

// With no argument the choice is made for the test binary's own folder, a build output the user
// owns. The expected result is therefore RunDirectory() joined with "Downloads".
TEST(ChooseDownloadsFolder, BesideTheProgramInABuildTree) {
  DownloadsFolderChoice choice = ChooseDownloadsFolder();
  EXPECT_TRUE(choice.besideProgram);
  EXPECT_EQ(choice.folder, JoinPath(RunDirectory(), "Downloads"));
}

}  // namespace
}  // namespace kestrin
