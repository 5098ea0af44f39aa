// FindText and TextBetween on a 1 MB page of mixed ASCII and two-byte text,
// next to memmem on the same bytes. Prints FindText/memmem at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "text/text.h"
#include "text/text_utils.h"

namespace {

using kestrin::Text;

// The needle for the forward searches; sizeof kMarker - 1 drops its terminating NUL wherever it is
// used as a length.
const char kMarker[] = "<audio src=\"";

// HTML-ish lines and runs of two-byte characters, some with second bytes in
// the ASCII range (0x40..0x7E), ending with the marker about 1 KB from the end.
const Text& Page() {
  static const Text page = [] {
    // A fixed seed makes every run build the same bytes, so timings from different runs measure
    // the same page.
    std::mt19937 rng(975);
    Text t;
    // Reserving the full 1 MiB up front keeps the build from reallocating as the page grows.
    t.reserve(1 << 20);
    t += "<title>";  // found last by the backward search, which walks it all
    const char* tags[] = {"<div class=\"ep\">",
                          "</div>\r\n",
                          "<a href=\"/book/975/",
                          ".html\">",
                          "</a>",
                          "<span>",
                          "</span>",
                          "<p>"};
    // Filling stops 1024 bytes short of 1 MiB, which leaves room for the marker, its address and
    // the padding below, so a forward search walks nearly the whole page before its hit.
    while (t.size() < (1u << 20) - 1024) {
      t += tags[rng() % 8];
      const int chars = 2 + static_cast<int>(rng() % 12);
      for (int i = 0; i < chars; ++i) {
        if (rng() % 4 == 0) {
          t += static_cast<char>(0x81 + rng() % 0x20);  // GBK extension: trail may be ASCII
          // Trail bytes here fall in 0x40..0x7E, which includes ASCII letters, so a byte-wise scan
          // meets ASCII-looking bytes inside two-byte characters; the lead bytes span 0x81..0xA0.
          t += static_cast<char>(0x40 + rng() % 0x3F);
        } else {
          // The common pair: lead 0xB0..0xF7 and trail 0xA1..0xFE, both outside ASCII.
          t += static_cast<char>(0xB0 + rng() % 0x48);
          t += static_cast<char>(0xA1 + rng() % 0x5E);
        }
      }
      // A number from 0 to 999 as ASCII digits separates the runs.
      t += std::to_string(rng() % 1000);
    }
    t += kMarker;
    t += "http://127.0.0.1/audio/975/1.m4a\">";
    while (t.size() < (1u << 20)) t += "</p>";
    return t;
  }();
  return page;
}

void BM_Memmem(benchmark::State& state) {
  const Text& page = Page();
  for (auto _ : state) {
    // The same bytes and the same needle: the floor every other search is measured against in the
    // ratios printed at the end.
    const void* hit = memmem(page.data(), page.size(), kMarker, sizeof kMarker - 1);
    benchmark::DoNotOptimize(hit);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_Memmem);

void BM_FindText(benchmark::State& state) {
  const Text& page = Page();
  // The needle is built once outside the loop, so only the search is timed.
  const Text needle = kMarker;
  for (auto _ : state) benchmark::DoNotOptimize(kestrin::FindText(page, needle));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_FindText);

void BM_FindTextIgnoreCase(benchmark::State& state) {
  const Text& page = Page();
  // Differs from the page's marker only in letter case.
  const Text needle = "<AUDIO SRC=\"";
  for (auto _ : state)
    benchmark::DoNotOptimize(kestrin::FindText(page, needle, std::nullopt, true));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_FindTextIgnoreCase);

void BM_TextBetween(benchmark::State& state) {
  const Text& page = Page();
  for (auto _ : state)
    benchmark::DoNotOptimize(kestrin::TextBetween(page, "<audio src=#引号", "#引号"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_TextBetween);

// The plain character-stepping loop, for scale.
void BM_NaiveCharacterWalk(benchmark::State& state) {
  const Text& page = Page();
  const std::size_t m = sizeof kMarker - 1;
  for (auto _ : state) {
    int found = -1;
    // Steps one byte over ASCII and two over any byte of 0x80 or more, so a trail byte is never
    // tested as the start of a match.
    for (std::size_t p = 0; p + m <= page.size();) {
      if (std::memcmp(page.data() + p, kMarker, m) == 0) {
        // Records a 1-based position; -1 stays when the marker is absent.
        found = static_cast<int>(p) + 1;
        break;
      }
      p += static_cast<unsigned char>(page[p]) >= 0x80 ? 2 : 1;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_NaiveCharacterWalk);

void BM_FindTextReverse(benchmark::State& state) {
  const Text& page = Page();
  const Text needle = "<title>";
  for (auto _ : state) benchmark::DoNotOptimize(kestrin::FindTextReverse(page, needle));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_FindTextReverse);

void BM_ReplaceSubtext(benchmark::State& state) {
  const Text& page = Page();
  // Each "<p>" becomes the same-length "<P>"; the page holds many of them, from the tags and from
  // the final padding.
  for (auto _ : state) benchmark::DoNotOptimize(kestrin::ReplaceSubtext(page, "<p>", Text("<P>")));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_ReplaceSubtext);

// 1 MB of lower-case header lines: many hits, and no upper-case form of the
// first letter anywhere, so a replacement must not rescan the rest for it.
void BM_ReplaceSubtextIgnoreCase(benchmark::State& state) {
  static const Text headers = [] {
    Text t;
    while (t.size() < (1u << 20)) t += "content-type: text/html\r\n";
    return t;
  }();
  for (auto _ : state) {
    benchmark::DoNotOptimize(kestrin::ReplaceSubtext(headers, "content-type", Text("X"),
                                                     std::nullopt, std::nullopt, false));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(headers.size()));
}
BENCHMARK(BM_ReplaceSubtextIgnoreCase);

void BM_SplitText(benchmark::State& state) {
  const Text& page = Page();
  // Splits at the "\r\n" that ends each "</div>" tag.
  for (auto _ : state) benchmark::DoNotOptimize(kestrin::SplitText(page, Text("\r\n")));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_SplitText);

// Console output plus the ratios against memmem once all runs are in.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // On a terminal the reporter keeps its default coloured output; when the output is piped or
  // redirected, it prints plain tabular output.
  RatioReporter() : ConsoleReporter(isatty(1) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Only per-iteration runs are kept, keyed by benchmark_name(); with no arguments or
      // repetitions, that name equals the function name that Finalize looks up.
      if (run.run_type == Run::RT_Iteration)
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto base = times_.find("BM_Memmem");
    // Without a memmem time, or with a zero one, no ratios are printed, which avoids a division by
    // zero.
    if (base == times_.end() || base->second <= 0) return;
    std::printf("\nratio to memmem on the same page (lower is better):\n");
    for (const char* name :
         {"BM_FindText", "BM_FindTextIgnoreCase", "BM_TextBetween", "BM_NaiveCharacterWalk"}) {
      auto it = times_.find(name);
      // Each ratio is that benchmark's real time over memmem's; 2.00x means it took twice as long.
      if (it != times_.end()) std::printf("  %-24s %6.2fx\n", name, it->second / base->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Flags the library does not recognise end the run with status 1 before any benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
