#include "cli/book_report.h"

#include <algorithm>
#include <cstdio>

namespace kestrin::cli {
namespace {

// UTF-8 spelled out: these sources become code page 936 when compiled.
const char kDi[] = "\xe7\xac\xac";                                                 // 第
const char kJi[] = "\xe9\x9b\x86";                                                 // 集
const char kBenShu[] = " \xe6\x9c\xac\xe4\xb9\xa6\xef\xbc\x9a";                    // " 本书："
const char kBenWancheng[] = " \xe6\x9c\xac\xe5\xae\x8c\xe6\x88\x90";               // " 本完成"
const char kComma[] = "\xef\xbc\x8c";                                              // ，
const char kBenYouShibai[] = " \xe6\x9c\xac\xe6\x9c\x89\xe5\xa4\xb1\xe8\xb4\xa5";  // " 本有失败"
const char kDunhao[] = "\xe3\x80\x81";                                             // 、
const char kBenWeiwancheng[] = " \xe6\x9c\xac\xe6\x9c\xaa\xe5\xae\x8c\xe6\x88\x90";  // " 本未完成"

void AppendJsonString(std::string* out, const std::string& utf8) {
  out->push_back('"');
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          *out += escaped;
        } else {
          out->push_back(static_cast<char>(c));  // UTF-8 passes as it is
        }
    }
  }
  out->push_back('"');
}

void AppendJsonNumbers(std::string* out, const std::vector<int>& numbers) {
  out->push_back('[');
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) out->push_back(',');
    *out += std::to_string(numbers[i]);
  }
  out->push_back(']');
}

}  // namespace

std::string PlaylistUtf8(const std::vector<int>& episodes) {
  std::string out = "#EXTM3U\n";
  for (int n : episodes) {
    const std::string number = std::to_string(n);
    out += "#EXTINF:-1," + std::string(kDi) + number + kJi + "\n" + number + ".m4a\n";
  }
  return out;
}

std::string BookJson(const BookReport& r) {
  std::string out = "{\"url\":";
  AppendJsonString(&out, r.url);
  out += ",\"title\":";
  AppendJsonString(&out, r.title);
  out += ",\"count\":" + std::to_string(r.count);
  out += ",\"stored\":" + std::to_string(r.stored);
  out += ",\"skipped\":" + std::to_string(r.skipped);
  out += ",\"failed\":";
  AppendJsonNumbers(&out, r.failed);
  out += ",\"notTried\":";
  AppendJsonNumbers(&out, r.notTried);
  out += ",\"folder\":";
  AppendJsonString(&out, r.folder);
  out += ",\"outcome\":";
  AppendJsonString(&out, r.outcome);
  if (r.m4bAsked) {
    out += ",\"m4b\":";
    if (r.m4b.empty()) {
      out += "null";
    } else {
      AppendJsonString(&out, r.m4b);
    }
    out += ",\"m4bError\":";
    if (r.m4bError.empty()) {
      out += "null";
    } else {
      AppendJsonString(&out, r.m4bError);
    }
  }
  out += "}";
  return out;
}

std::string BatchSummaryUtf8(int books, int complete, int failed) {
  std::string out = std::to_string(books) + kBenShu + std::to_string(complete) + kBenWancheng;
  if (failed > 0) out += kComma + std::to_string(failed) + kBenYouShibai;
  const int unfinished = books - complete - failed;
  if (unfinished > 0) out += kComma + std::to_string(unfinished) + kBenWeiwancheng;
  return out;
}

std::vector<int> EpisodeNumbers(const std::vector<std::string>& names) {
  std::vector<int> numbers;
  for (const std::string& name : names) {
    constexpr std::size_t kSuffix = 4;  // ".m4a"
    if (name.size() <= kSuffix || name.compare(name.size() - kSuffix, kSuffix, ".m4a") != 0)
      continue;
    const std::string digits = name.substr(0, name.size() - kSuffix);
    // Up to 9 digits: beyond that no book reaches, and the number fits an int.
    if (digits.size() > 9 || digits[0] == '0' ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    numbers.push_back(std::stoi(digits));
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

std::vector<int> MissingEpisodes(const std::vector<int>& present, std::size_t limit,
                                 long long* count) {
  std::vector<int> missing;
  *count = 0;
  int next = 1;
  for (int n : present) {
    if (n < next) continue;  // a number given twice
    *count += n - next;
    for (; next < n && missing.size() < limit; ++next) missing.push_back(next);
    next = n + 1;
  }
  return missing;
}

std::string NumberListUtf8(const std::vector<int>& numbers) {
  std::string out;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) out += kDunhao;
    out += std::to_string(numbers[i]);
  }
  return out;
}

std::vector<std::string> BatchAddresses(const std::string& content) {
  std::vector<std::string> out;
  std::size_t start = content.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;
  while (start <= content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    const char* blanks = " \t\r\f\v";
    std::size_t first = line.find_first_not_of(blanks);
    if (first != std::string::npos) {
      line = line.substr(first, line.find_last_not_of(blanks) - first + 1);
      if (line[0] != '#') out.push_back(line);
    }
    start = end + 1;
  }
  return out;
}

}  // namespace kestrin::cli
