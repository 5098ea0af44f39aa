// Web throughput against its baselines, in one run on the same loopback server:
//   HttpAccess reading a 64 MiB body        vs  curl -s -o /dev/null  (goal >= 0.9x)
//   Utf8ToGbk on a 1 MB Chinese page         vs  one plain iconv call   (goal >= 0.9x)
//   DownloadUrlTo into a file, 512 MiB       vs  curl -s -o FILE
//   an episode stored durably, 512 MiB       vs  curl -s -o FILE + fsync  (goal >= 0.9x)
// The ratios (ours / baseline, as throughput; medians where repeated) are
// printed at the end.
//
// Reusable as a server for other throughput comparisons (the book download,
// say): `http_bench --serve PORT BYTES` serves BYTES of the test pattern at
// http://127.0.0.1:PORT/file until it is killed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host/files.h"
#include "tools/loopback/loopback_server.h"
#include "web/download.h"
#include "web/http_access.h"
#include "web/page_fetch.h"

namespace {

using kestrin::ByteSet;
using kestrin::loopback::CannedReply;
using kestrin::loopback::LoopbackServer;

constexpr std::int64_t kPageBody = std::int64_t{64} << 20;
constexpr std::int64_t kFileBody = std::int64_t{512} << 20;

LoopbackServer& Server() {
  static LoopbackServer* server = [] {
    auto* s = new LoopbackServer();
    s->SetReply("/64m", CannedReply::Pattern(kPageBody));
    s->SetReply("/512m", CannedReply::Pattern(kFileBody));
    return s;
  }();
  return *server;
}

std::string TempFile() {
  return std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/kestrin-bench-" +
         std::to_string(getpid()) + ".bin";
}

// Runs curl as a child process; false when it fails.
bool RunCurl(const std::string& url, const std::string& output) {
  pid_t pid = fork();
  if (pid == 0) {
    execlp("curl", "curl", "-s", "-o", output.c_str(), url.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

void BM_HttpAccess64MiB(benchmark::State& state) {
  const std::string url = Server().Url("/64m");
  for (auto _ : state) {
    ByteSet body = kestrin::HttpAccess(url);
    if (static_cast<std::int64_t>(body.size()) != kPageBody) state.SkipWithError("short body");
    benchmark::DoNotOptimize(body.data());
  }
  state.SetBytesProcessed(state.iterations() * kPageBody);
}

void BM_CurlCli64MiB(benchmark::State& state) {
  const std::string url = Server().Url("/64m");
  for (auto _ : state)
    if (!RunCurl(url, "/dev/null")) state.SkipWithError("curl failed");
  state.SetBytesProcessed(state.iterations() * kPageBody);
}

void BM_DownloadUrlToFile512MiB(benchmark::State& state) {
  const std::string url = Server().Url("/512m");
  const std::string path = TempFile();
  for (auto _ : state) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    kestrin::DownloadOutcome outcome =
        kestrin::DownloadUrlTo(url, [file](const std::uint8_t* data, std::size_t n) {
          return std::fwrite(data, 1, n, file) == n;
        });
    std::fclose(file);
    if (outcome.status != kestrin::DownloadStatus::kOk) state.SkipWithError("download failed");
  }
  std::remove(path.c_str());
  state.SetBytesProcessed(state.iterations() * kFileBody);
}

void BM_CurlCliToFile512MiB(benchmark::State& state) {
  const std::string url = Server().Url("/512m");
  const std::string path = TempFile();
  for (auto _ : state)
    if (!RunCurl(url, path)) state.SkipWithError("curl failed");
  std::remove(path.c_str());
  state.SetBytesProcessed(state.iterations() * kFileBody);
}

// An episode as the job stores it: a held .part file, flushed to the disk,
// renamed and its folder flushed (FileWriter::CommitAs).
void BM_StoredEpisode512MiB(benchmark::State& state) {
  const std::string url = Server().Url("/512m");
  const std::string path = TempFile();
  const std::string part = path + ".part";
  for (auto _ : state) {
    kestrin::FileWriter writer;
    if (!writer.Open(part)) state.SkipWithError("cannot open");
    kestrin::DownloadOutcome outcome = kestrin::DownloadUrlTo(
        url, [&writer](const std::uint8_t* data, std::size_t n) { return writer.Write(data, n); });
    if (outcome.status != kestrin::DownloadStatus::kOk || !writer.CommitAs(path)) {
      state.SkipWithError("download failed");
    }
  }
  std::remove(path.c_str());
  state.SetBytesProcessed(state.iterations() * kFileBody);
}

// The same durability for curl: `curl -o FILE`, then FILE flushed to the disk.
void BM_CurlCliToFileFlushed512MiB(benchmark::State& state) {
  const std::string url = Server().Url("/512m");
  const std::string path = TempFile();
  for (auto _ : state) {
    if (!RunCurl(url, path)) state.SkipWithError("curl failed");
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0 || fsync(fd) != 0) state.SkipWithError("cannot flush");
    if (fd >= 0) close(fd);
  }
  std::remove(path.c_str());
  state.SetBytesProcessed(state.iterations() * kFileBody);
}

// A 1 MB page of Chinese text with ASCII markup, as the book pages are.
const ByteSet& ChinesePage() {
  static const ByteSet page = [] {
    const std::string line =
        "<li><a href=\"/book/975/1.html\">\xE7\xAC\xAC\xE4\xB8\x80\xE9\x9B\x86 "
        "\xE4\xB8\x89\xE4\xBD\x93\xE7\x9A\x84\xE6\x95\x85\xE4\xBA\x8B\xEF\xBC\x8C"
        "\xE5\x9C\xB0\xE7\x90\x83\xE5\xBE\x80\xE4\xBA\x8B</a></li>\n";
    ByteSet p;
    while (p.size() < (1u << 20)) p.insert(p.end(), line.begin(), line.end());
    return p;
  }();
  return page;
}

void BM_Utf8ToGbk1MB(benchmark::State& state) {
  const ByteSet& page = ChinesePage();
  for (auto _ : state) {
    kestrin::Text text = kestrin::Utf8ToGbk(page);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
}

// The baseline: iconv_open, one iconv call into a new string of the input's
// size (a conversion that returns a new text allocates one), iconv_close; no
// error handling at all.
void BM_IconvPlain1MB(benchmark::State& state) {
  const ByteSet& page = ChinesePage();
  for (auto _ : state) {
    std::string out(page.size(), '\0');
    iconv_t cd = iconv_open("CP936", "UTF-8");
    char* in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(page.data()));
    std::size_t inLeft = page.size();
    char* o = out.data();
    std::size_t outLeft = out.size();
    iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
}

// Medians of five repetitions: the machine is shared, and one slow second
// would otherwise decide a ratio.
BENCHMARK(BM_HttpAccess64MiB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CurlCli64MiB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Utf8ToGbk1MB)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_IconvPlain1MB)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_DownloadUrlToFile512MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_CurlCliToFile512MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_StoredEpisode512MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_CurlCliToFileFlushed512MiB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(4);

// Keeps the time per iteration of each benchmark for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations <= 0) continue;
      // The median when there are repetitions, else the one run.
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
        seconds_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatio(const char* what, const std::string& ours, const std::string& baseline,
                  double goal) {
    auto a = seconds_.find(ours);
    auto b = seconds_.find(baseline);
    if (a == seconds_.end() || b == seconds_.end() || a->second <= 0) return;
    double ratio = b->second / a->second;  // throughput ratio: baseline time / our time
    std::printf(
        "%-44s %.2fx%s\n", what, ratio,
        goal > 0 ? (ratio >= goal ? "  (goal >= 0.9x: met)" : "  (goal >= 0.9x: MISSED)") : "");
  }

 private:
  std::map<std::string, double> seconds_;
};

int Serve(int port, std::int64_t bytes) {
  LoopbackServer server(port);
  if (!server.Started()) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  server.SetReply("/file", CannedReply::Pattern(bytes));
  std::printf("serving %lld bytes at %s\n", static_cast<long long>(bytes),
              server.Url("/file").c_str());
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--serve") == 0)
    return Serve(std::atoi(argv[2]), std::atoll(argv[3]));
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nThroughput ratios (ours / baseline):\n");
  reporter.PrintRatio("HttpAccess 64 MiB vs curl -o /dev/null", "BM_HttpAccess64MiB",
                      "BM_CurlCli64MiB", 0.9);
  reporter.PrintRatio("Utf8ToGbk 1 MB vs plain iconv", "BM_Utf8ToGbk1MB", "BM_IconvPlain1MB", 0.9);
  reporter.PrintRatio("DownloadUrlTo file 512 MiB vs curl -o FILE", "BM_DownloadUrlToFile512MiB",
                      "BM_CurlCliToFile512MiB", 0);
  reporter.PrintRatio("stored episode 512 MiB vs curl -o FILE + flush", "BM_StoredEpisode512MiB",
                      "BM_CurlCliToFileFlushed512MiB", 0.9);
  benchmark::Shutdown();
  return 0;
}
