// FFmpeg's tools as the media tests' independent judge, where they are
// installed (not under wine: there the tests judge by the boxes alone).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrin::mp4test {

inline bool HaveFfmpeg() {
#ifdef _WIN32
  return false;
#else
  return std::filesystem::exists("/usr/bin/ffprobe") && std::filesystem::exists("/usr/bin/ffmpeg");
#endif
}

// A command's standard output and error.
inline std::string Shell(const std::string& command) {
  std::string out;
#ifdef _WIN32
  (void)command;  // never called: HaveFfmpeg is false
#else
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return "popen failed";
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
#endif
  return out;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// One hash a packet (the lines ffprobe adds for a packet's side data left out).
inline std::vector<std::string> PacketHashes(const std::string& file) {
  std::vector<std::string> hashes;
  for (const std::string& line : Lines(Shell("ffprobe -v error -select_streams a:0 -show_data_hash MD5 "
                                             "-show_entries packet=data_hash -of csv=p=0 '" + file + "'"))) {
    const std::size_t at = line.find("MD5:");
    if (at != std::string::npos) hashes.push_back(line.substr(at));
  }
  return hashes;
}

// A packet as ffprobe reads it: its time as played (after the edit) and
// duration in seconds, and its MD5.
struct ProbedPacket {
  double pts = 0, duration = 0;
  std::string hash;
};
inline std::vector<ProbedPacket> ProbePackets(const std::string& file) {
  std::vector<ProbedPacket> packets;
  for (const std::string& line :
       Lines(Shell("ffprobe -v error -select_streams a:0 -show_data_hash MD5 "
                   "-show_entries packet=pts_time,duration_time,data_hash -of csv=p=0 '" + file + "'"))) {
    const std::size_t hash = line.find("MD5:");
    // A packet with side data has its hash on a line of its own.
    if (!line.empty() && line[0] != ',') {
      ProbedPacket p;
      if (std::sscanf(line.c_str(), "%lf,%lf", &p.pts, &p.duration) != 2) continue;
      packets.push_back(p);
    }
    if (hash != std::string::npos && !packets.empty()) packets.back().hash = line.substr(hash);
  }
  return packets;
}

// ffprobe's duration of a file, in seconds; its chapters' starts.
inline double ProbeDuration(const std::string& file) {
  return std::atof(Shell("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'").c_str());
}
inline std::vector<double> ChapterStarts(const std::string& file) {
  std::vector<double> starts;
  for (const std::string& line :
       Lines(Shell("ffprobe -v error -show_entries chapter=start_time -of csv=p=0 '" + file + "'"))) {
    if (!line.empty()) starts.push_back(std::atof(line.c_str()));
  }
  return starts;
}

// What ffprobe reads of a book: its chapters (start, end, title), then each
// audio packet's time, duration and MD5.
inline std::string ChaptersAndPackets(const std::string& file) {
  return Shell("ffprobe -v error -show_entries chapter=start,end:chapter_tags=title -of csv=p=0 '" + file + "'") +
         Shell("ffprobe -v error -select_streams a:0 -show_data_hash MD5 -show_entries "
               "packet=pts,duration,data_hash -of csv=p=0 '" + file + "'");
}

}  // namespace kestrin::mp4test
