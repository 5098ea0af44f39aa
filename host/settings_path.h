// Where the window keeps its options, per user.
//
// Linux: $XDG_CONFIG_HOME/kestrin/kestrin.ini, ~/.config/kestrin/kestrin.ini
// when that is unset (or not an absolute path, which the convention says to
// ignore). Windows: %APPDATA%\Kestrin\kestrin.ini; but a kestrin.ini beside
// kestrin.exe, in a folder the user can write (an unpacked zip carried on a
// stick), wins, so that a portable copy keeps its options with it.
#pragma once

#include "text/text.h"

namespace kestrin {

struct SettingsLocation {
  Text folder;  // empty: the system named no place (the options then live only in memory)
  Text name;    // "kestrin.ini"
};

inline constexpr char kSettingsFileName[] = "kestrin.ini";
// The followed books (job/followed_books.h), beside the settings file.
inline constexpr char kFollowingFileName[] = "following.ini";

SettingsLocation UserSettingsLocation();

// following.ini in the settings file's folder (a portable copy's too).
inline SettingsLocation FollowingLocation() {
  SettingsLocation where = UserSettingsLocation();
  where.name = kFollowingFileName;
  return where;
}

}  // namespace kestrin
