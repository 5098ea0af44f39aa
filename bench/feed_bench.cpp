// A 1000-episode feed built as the server builds it for each request: the
// book's episodes looked at on the disk (the catalog, headers read once and
// kept) and the XML written. Goal: <= 50 ms a build.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "feed/feed_catalog.h"
#include "feed/feed_xml.h"

using namespace kestrin;

namespace {

std::filesystem::path g_folder;

FeedBook MakeBook() {
  FeedBook book;
  book.book.address = "http://127.0.0.1:8975/book/1.html";
  book.book.title = "bench";
  book.book.folder = g_folder.string();
  book.book.episodeCount = 1000;
  book.book.feedEpoch = 1700000000;
  book.id = "0011223344556677";
  return book;
}

void FeedXmlOnly(benchmark::State& state) {
  const FeedBook book = MakeBook();
  EpisodeCatalog catalog;
  const auto episodes = catalog.WholeEpisodes(book.book);
  const FeedChannel channel = ChannelOf(book, episodes, "192.168.1.20:9075", std::string(32, 'a'));
  for (auto _ : state) benchmark::DoNotOptimize(FeedXml(channel, 1800000000));
  state.counters["items"] = static_cast<double>(episodes.size());
}
BENCHMARK(FeedXmlOnly)->Unit(benchmark::kMillisecond);

// As a request: the folder looked at again (the headers' cache kept), then the XML.
void FeedRequest(benchmark::State& state) {
  const FeedBook book = MakeBook();
  EpisodeCatalog catalog;
  catalog.WholeEpisodes(book.book);  // the server's first request read the headers
  for (auto _ : state) {
    const auto episodes = catalog.WholeEpisodes(book.book);
    benchmark::DoNotOptimize(
        FeedXml(ChannelOf(book, episodes, "192.168.1.20:9075", std::string(32, 'a')),
                static_cast<std::int64_t>(std::time(nullptr))));
  }
}
BENCHMARK(FeedRequest)->Unit(benchmark::kMillisecond);

// The first request after a start: every episode's header read.
void FeedFirstRequest(benchmark::State& state) {
  const FeedBook book = MakeBook();
  for (auto _ : state) {
    EpisodeCatalog catalog;
    benchmark::DoNotOptimize(FeedXml(ChannelOf(book, catalog.WholeEpisodes(book.book),
                                               "192.168.1.20:9075", std::string(32, 'a')),
                                     1800000000));
  }
}
BENCHMARK(FeedFirstRequest)->Unit(benchmark::kMillisecond);

}  // namespace

// feed_bench EPISODE.m4a [benchmark options]: links the episode as 1..1000.m4a.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: feed_bench EPISODE.m4a [--benchmark_...]\n");
    return 2;
  }
  const std::filesystem::path episode = std::filesystem::absolute(argv[1]);
  g_folder = std::filesystem::temp_directory_path() /
             ("kestrin-feed-bench-" + std::to_string(::time(nullptr)));
  std::filesystem::create_directories(g_folder);
  for (int n = 1; n <= 1000; ++n)
    std::filesystem::create_symlink(episode, g_folder / (std::to_string(n) + ".m4a"));
  argv[1] = argv[0];
  int count = argc - 1;
  benchmark::Initialize(&count, argv + 1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(g_folder);
  return 0;
}
