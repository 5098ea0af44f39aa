#include "job/followed_books.h"

#include <cstdlib>
#include <string>

#include "host/files.h"
#include "host/ini_file.h"
#include "host/text_encoding.h"
#include "job/book_download.h"
#include "job/book_file_plan.h"
#include "media/mp4_box_scanner.h"

namespace kestrin {
namespace {

// A whole decimal number that fits the field; false for anything else.
bool ReadNumber(const std::string& text, std::int64_t max, std::int64_t* value) {
  if (text.empty() || text.size() > 19) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (v > static_cast<unsigned long long>(max)) return false;
  *value = static_cast<std::int64_t>(v);
  return true;
}

// Reads one book's section; false when it cannot be a book (no address, no
// folder, a field that is not what it says).
bool ReadBook(const IniFile& file, const std::string& section, FollowedBook* book) {
  auto text = [&](const char* key, Text* out, bool required) {
    const std::optional<std::string> value = file.Get(section, key);
    if (!value) return !required;
    return Utf8ToText(*value, out) && (!required || !out->empty());
  };
  auto number = [&](const char* key, std::int64_t max, auto* out) {
    const std::optional<std::string> value = file.Get(section, key);
    if (!value) return true;  // an older list without it
    std::int64_t v = 0;
    if (!ReadNumber(*value, max, &v)) return false;
    *out = static_cast<std::remove_pointer_t<decltype(out)>>(v);
    return true;
  };
  auto flag = [&](const char* key, bool* out) {
    const std::optional<std::string> value = file.Get(section, key);
    if (!value) return true;
    if (*value != "0" && *value != "1") return false;
    *out = *value == "1";
    return true;
  };
  auto skip = [&](const char* key, bool allowAuto, int* out) {
    const std::optional<std::string> value = file.Get(section, key);
    return !value || ParseSkipSeconds(*value, allowAuto, out);
  };
  constexpr std::int64_t kMaxInt = 0x7FFFFFFF;
  constexpr std::int64_t kMaxTime = 0x7FFFFFFFFFFFFFFF;
  return text("address", &book->address, true) && text("folder", &book->folder, true) &&
         text("title", &book->title, false) && text("lastError", &book->lastError, false) &&
         number("pause", kMaxInt, &book->pauseSeconds) && flag("retry", &book->retry) &&
         flag("m4b", &book->m4b) && number("lastCheck", kMaxTime, &book->lastCheck) &&
         number("lastSuccess", kMaxTime, &book->lastSuccess) &&
         number("failingSince", kMaxTime, &book->failingSince) &&
         number("episodeCount", kMaxInt, &book->episodeCount) &&
         flag("failureNoticed", &book->failureNoticed) &&
         skip("skipIntro", true, &book->skipIntro) && skip("skipOutro", false, &book->skipOutro);
}

// The INI shape holds one trimmed line a value.
std::string OneLineUtf8(const Text& text) {
  std::string utf8 = TextToUtf8Lossy(text);
  for (char& c : utf8) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  const std::size_t first = utf8.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return utf8.substr(first, utf8.find_last_not_of(" \t") - first + 1);
}

}  // namespace

FollowedBook* FindFollowed(FollowList* list, const Text& addressOrFolder) {
  const Text key = TrimBothEnds(addressOrFolder);
  if (key.empty()) return nullptr;
  for (FollowedBook& book : list->books) {
    if (TrimBothEnds(book.address) == key) return &book;
  }
  for (FollowedBook& book : list->books) {
    if (book.folder == key) return &book;
  }
  return nullptr;
}

bool LoadFollowList(const SettingsLocation& where, FollowList* list, Text* problem) {
  problem->clear();
  if (ReadFollowList(where, list)) return true;
  const Text path = JoinPath(where.folder, where.name);
  // Kept for its owner to look at; the next save starts a new list.
  const Text broken = path + ".broken";
  if (!RenameFile(path, broken)) {
    *problem = ConcatText("关注列表无法读取，也无法移开：", path, "（", LastFileError(), "）");
    return false;
  }
  *problem = ConcatText("关注列表已损坏，已另存为 ", broken);
  return true;
}

bool ReadFollowList(const SettingsLocation& where, FollowList* list) {
  list->books.clear();
  if (where.folder.empty()) return true;  // no place for it: nothing followed
  const IniLoad load = LoadIniFile(JoinPath(where.folder, where.name));
  if (load.state == IniLoadState::kMissing) return true;
  if (load.state != IniLoadState::kRead) return false;
  for (const std::string& section : load.file.Sections()) {
    if (section.rfind("book", 0) != 0) continue;  // another version's own sections stay unread
    FollowedBook book;
    if (!ReadBook(load.file, section, &book)) {
      list->books.clear();
      return false;
    }
    list->books.push_back(std::move(book));
  }
  return true;
}

bool IsFollowed(const SettingsLocation& where, const Text& address) {
  FollowList list;
  if (!ReadFollowList(where, &list)) return false;
  const Text key = TrimBothEnds(address);
  if (key.empty()) return false;
  for (const FollowedBook& book : list.books) {
    if (TrimBothEnds(book.address) == key) return true;  // known by its address alone, never its folder
  }
  return false;
}

bool SaveFollowList(const SettingsLocation& where, const FollowList& list, Text* problem) {
  problem->clear();
  if (where.folder.empty()) {
    *problem = "系统没有给出保存关注列表的位置";
    return false;
  }
  // ASCII: the literals here are code page 936, the file is UTF-8.
  IniFile file = IniFile::Parse("; The books Kestrin follows (kestrin-cli --following)\n");
  int n = 0;
  for (const FollowedBook& book : list.books) {
    const std::string section = "book" + std::to_string(++n);
    const std::string address = OneLineUtf8(book.address);
    const std::string folder = OneLineUtf8(book.folder);
    if (address.empty() || folder.empty()) continue;  // no book without its key and its place
    bool set = file.Set(section, "address", address) && file.Set(section, "folder", folder);
    auto put = [&](const char* key, const std::string& value) {
      set = set && (value.empty() || file.Set(section, key, value));
    };
    put("title", OneLineUtf8(book.title));
    put("pause", std::to_string(book.pauseSeconds < 0 ? 0 : book.pauseSeconds));
    put("retry", book.retry ? "1" : "0");
    put("m4b", book.m4b ? "1" : "0");
    put("lastCheck", std::to_string(book.lastCheck < 0 ? 0 : book.lastCheck));
    put("lastSuccess", std::to_string(book.lastSuccess < 0 ? 0 : book.lastSuccess));
    put("failingSince", std::to_string(book.failingSince < 0 ? 0 : book.failingSince));
    put("episodeCount", std::to_string(book.episodeCount < 0 ? 0 : book.episodeCount));
    put("lastError", OneLineUtf8(book.lastError));
    put("failureNoticed", book.failureNoticed ? "1" : "0");
    // Only when set: a list without them reads as before.
    if (book.skipIntro != 0) put("skipIntro", SkipSecondsText(book.skipIntro));
    if (book.skipOutro != 0) put("skipOutro", SkipSecondsText(book.skipOutro));
    if (!set) {
      *problem = ConcatText("无法写入关注列表：", book.address);
      return false;
    }
  }
  if (!SaveIniFile(where.folder, where.name, file)) {
    *problem = ConcatText("无法写入关注列表 ", JoinPath(where.folder, where.name), "：",
                          LastFileError());
    return false;
  }
  return true;
}

int WholeEpisodesOnDisk(const FollowedBook& book) {
  int whole = 0;
  for (int n = 1; n <= book.episodeCount; ++n) {
    const Text path = JoinPath(book.folder, EpisodeFileName(n));
    if (FileSize(path) > 0 && CheckMp4File(path).shape != Mp4Shape::kCutOff) ++whole;
  }
  return whole;
}

}  // namespace kestrin
