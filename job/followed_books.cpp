#include "job/followed_books.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>

#include "host/files.h"
#include "host/folder_lock.h"
#include "host/ini_file.h"
#include "host/text_encoding.h"
#include "job/book_download.h"
#include "job/book_file_plan.h"
#include "media/mp4_box_scanner.h"

namespace kestrin {
namespace {

// The list's lock is asked for this often, this far apart (10 s in all).
constexpr int kListLockTries = 200;
constexpr int kListLockWaitMs = 50;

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

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Spelled out for clang 14 (the fuzzers' compiler), which deduces no
// aggregate's template arguments by itself.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

bool Required(FollowFieldKind kind) {
  return kind == FollowFieldKind::kKey || kind == FollowFieldKind::kPlace;
}

// Reads one book's section; false when it cannot be a book (no address, no
// folder, a field that is not what it says).
bool ReadBook(const IniFile& file, const std::string& section, FollowedBook* book) {
  constexpr std::int64_t kMaxInt = 0x7FFFFFFF;
  constexpr std::int64_t kMaxTime = 0x7FFFFFFFFFFFFFFF;
  for (const FollowField& field : kFollowFields) {
    const std::optional<std::string> value = file.Get(section, field.key);
    if (!value) {
      if (Required(field.kind)) return false;
      continue;  // an older list without it
    }
    std::int64_t n = 0;
    const bool read = std::visit(Overloaded{
                                     [&](Text FollowedBook::*text) {
                                       return Utf8ToText(*value, &(book->*text)) &&
                                              (!Required(field.kind) || !(book->*text).empty());
                                     },
                                     [&](int FollowedBook::*number) {
                                       if (field.format != FollowFormat::kPlain) {
                                         return ParseSkipSeconds(*value, field.format == FollowFormat::kSkipIntro,
                                                                 &(book->*number));
                                       }
                                       if (!ReadNumber(*value, kMaxInt, &n)) return false;
                                       book->*number = static_cast<int>(n);
                                       return true;
                                     },
                                     [&](std::int64_t FollowedBook::*time) {
                                       return ReadNumber(*value, kMaxTime, &(book->*time));
                                     },
                                     [&](bool FollowedBook::*flag) {
                                       if (*value != "0" && *value != "1") return false;
                                       book->*flag = *value == "1";
                                       return true;
                                     },
                                 },
                                 field.member);
    if (!read) return false;
  }
  return true;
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

// The list written whole under a temporary name and renamed over the old
// one; only ChangeList calls it, under the list's lock.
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
    // No book without its key and its place.
    if (OneLineUtf8(book.address).empty() || OneLineUtf8(book.folder).empty()) continue;
    bool set = true;
    for (const FollowField& field : kFollowFields) {
      const std::string value = std::visit(
          Overloaded{
              [&](Text FollowedBook::*text) { return OneLineUtf8(book.*text); },
              [&](int FollowedBook::*number) {
                // Only when set, so that a list without them reads as before.
                if (field.format != FollowFormat::kPlain) {
                  return book.*number == 0 ? std::string() : std::string(SkipSecondsText(book.*number));
                }
                return std::to_string(std::max(book.*number, 0));
              },
              [&](std::int64_t FollowedBook::*time) {
                return std::to_string(std::max<std::int64_t>(book.*time, 0));
              },
              [&](bool FollowedBook::*flag) { return std::string(book.*flag ? "1" : "0"); },
          },
          field.member);
      set = set && (value.empty() || file.Set(section, field.key, value));
    }
    if (!set) {
      *problem = ConcatText("无法写入关注列表：", book.address);
      return false;
    }
  }
  if (!SaveIniFile(where.folder, where.name, file)) {
    *problem =
        ConcatText("无法写入关注列表 ", JoinPath(where.folder, where.name), "：", LastFileError());
    return false;
  }
  return true;
}

}  // namespace

void CopyFollowFields(const FollowedBook& from, FollowedBook* to,
                      std::initializer_list<FollowFieldKind> kinds) {
  for (const FollowField& field : kFollowFields) {
    bool wanted = false;
    for (FollowFieldKind kind : kinds) wanted = wanted || kind == field.kind;
    if (!wanted) continue;
    const bool learned = field.kind == FollowFieldKind::kLearned;
    std::visit(
        [&](auto member) {
          using Value = std::remove_cvref_t<decltype(from.*member)>;
          if constexpr (std::is_same_v<Value, Text>) {
            if (learned && (from.*member).empty()) return;
          } else if constexpr (!std::is_same_v<Value, bool>) {
            if (learned && from.*member <= 0) return;
          }
          to->*member = from.*member;
        },
        field.member);
  }
}

bool ChangeList(const SettingsLocation& where, const std::function<bool(FollowList*)>& change,
                Text* problem) {
  problem->clear();
  // Waited for: the other holder only reads and writes a small file.
  std::unique_ptr<FolderLock> lock;
  if (!where.folder.empty() && MakeDirectories(where.folder)) {
    for (int i = 0; i < kListLockTries && !lock; ++i) {
      FolderLock::Take take = FolderLock::Take::kFailed;
      lock = FolderLock::TryTake(where.folder, &take);
      if (take != FolderLock::Take::kBusy) break;  // taken, or no lock to be had here
      std::this_thread::sleep_for(std::chrono::milliseconds(kListLockWaitMs));
    }
  }
  FollowList list;
  if (!LoadFollowList(where, &list, problem)) return false;
  if (!change(&list)) return true;
  Text saveProblem;
  if (!SaveFollowList(where, list, &saveProblem)) {
    *problem = saveProblem;
    return false;
  }
  return true;
}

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

int WholeEpisodesOnDisk(const FollowedBook& book) {
  int whole = 0;
  for (int n = 1; n <= book.episodeCount; ++n) {
    const Text path = JoinPath(book.folder, EpisodeFileName(n));
    if (FileSize(path) > 0 && CheckMp4File(path).shape != Mp4Shape::kCutOff) ++whole;
  }
  return whole;
}

}  // namespace kestrin
