// A folder handed to the desktop: the default handler of directories that
// the test installs for itself (XDG's data and config homes) receives it.
#include "desktop/open_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "host/text_encoding.h"
#include "tests/support/temp_folder.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(OpenFolder, TheDesktopsHandlerOfFoldersGetsItAndAMissingFolderNothing) {
  TempFolder temp;
  const fs::path log = temp.path() / "opened.log";
  const fs::path opener = temp.path() / "opener.sh";
  WriteFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.string() + "'\n");
  chmod(opener.c_str(), 0755);
  WriteFile(temp.path() / "data/applications/kestrin-test-opener.desktop",
            "[Desktop Entry]\nType=Application\nName=Opener\nExec=" + opener.string() +
                " %f\nMimeType=inode/directory;\nNoDisplay=true\n");
  WriteFile(temp.path() / "config/mimeapps.list",
            "[Default Applications]\ninode/directory=kestrin-test-opener.desktop\n");
  fs::create_directories(temp.path() / "none");
  // Set before the library is first loaded; only this test's handler is known.
  setenv("XDG_DATA_HOME", (temp.path() / "data").c_str(), 1);
  setenv("XDG_DATA_DIRS", (temp.path() / "none").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (temp.path() / "config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (temp.path() / "none").c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (temp.path() / "no-bus").string()).c_str(), 1);

  EXPECT_FALSE(OpenFolder((temp.path() / "missing").string()));

  // A name the file: address has to escape.
  const fs::path book = temp.path() / u8"书 1%";
  fs::create_directories(book);
  Text folder;  // the program's own text (code page 936)
  ASSERT_TRUE(Utf8ToText(book.string(), &folder));
  ASSERT_TRUE(OpenFolder(folder));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ReadFile(log).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(ReadFile(log), book.string() + "\n");
}

}  // namespace
}  // namespace kestrin
