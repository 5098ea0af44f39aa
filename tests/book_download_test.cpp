// RunBookDownload end to end against the demo site in this process.
#include "job/book_download.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include "host/control_store.h"
#include "host/files.h"
#include "host/folder_lock.h"
#include "host/stop_signal.h"
#include "job/worker_run.h"
#include "tests/support/temp_folder.h"
#include "tools/demo_site/demo_book.h"

namespace kestrin {
namespace {

using demo::EpisodeFault;
using Clock = std::chrono::steady_clock;

// Records what the job shows and which controls it reads.
class RecordingStore : public ControlStore {
 public:
  Text ReadControl(Control control) override {
    Text text = ControlStore::ReadControl(control);
    reads.emplace_back(control, text);
    return text;
  }
  std::vector<std::pair<Control, Text>> reads;
};

struct RunRecord {
  BookDownloadResult result;
  std::vector<std::pair<Control, Text>> changes;
  std::vector<std::pair<Control, Text>> reads;
  std::vector<Text> messages;
  bool changedAfterStop = false;
};

std::string Utf8Name(const Text& name) { return TextToUtf8Lossy(name); }

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every file under the folder whose name ends in ".part".
bool AnyPartFile(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.path().extension() == ".part") return true;
  }
  return false;
}

class BookDownloadTest : public ::testing::Test {
 protected:
  void StartSite(demo::BookSettings settings = {}) {
    site_ = std::make_unique<demo::DemoSite>(std::move(settings));
    ASSERT_TRUE(site_->Started());
  }

  BookDownloadOptions Options() {
    BookDownloadOptions options;
    options.downloadsFolder = temp_.text();
    options.episodePrefix = site_->EpisodePrefix();
    options.fixedDelayMs = 0;
    options.retryDelayMs = 10;
    options.timeouts = {5000, 1500};  // a stalled body fails after 1.5 s, not a minute
    return options;
  }

  // Runs the job on a worker thread while this thread owns the controls.
  RunRecord Run(const BookDownloadOptions& options, const Text& pause = "0",
                StopSignal* stop = nullptr, const Text& bookUrl = Text()) {
    RunRecord record;
    RecordingStore store;
    store.WriteControl(Control::编辑框1, bookUrl.empty() ? site_->BookUrl() : bookUrl);
    store.WriteControl(Control::编辑框2, pause);
    store.SetChangeHandler([&](Control control, const Text& text) {
      if (stop != nullptr && stop->StopRequested()) record.changedAfterStop = true;
      record.changes.emplace_back(control, text);
      if (onChange_) onChange_(&store, control, text);
    });
    store.SetMessageHandler(
        [&](const Text& text, const Text&) { record.messages.push_back(text); });
    store.reads.clear();
    InstallControlSurface(&store);
    record.result = RunBookOnWorker(store, options, stop);
    InstallControlSurface(nullptr);
    record.reads = store.reads;
    return record;
  }

  std::filesystem::path BookFolder() const {
    return temp_.path() / std::filesystem::u8path(site_->Settings().titleUtf8);
  }
  std::string Expected(int episode) const {
    std::string bytes(static_cast<std::size_t>(site_->AudioSize(episode)), '\0');
    loopback::FillPattern(demo::AudioOffset(episode), bytes.data(), bytes.size());
    return bytes;
  }
  std::string AudioPath(int episode) const {
    return "/audio/" + site_->Settings().bookId + "/" + std::to_string(episode) + ".m4a";
  }
  std::string PagePath(int episode) const {
    return "/book/" + site_->Settings().bookId + "/" + std::to_string(episode) + ".html";
  }

  TempFolder temp_;
  std::unique_ptr<demo::DemoSite> site_;
  std::function<void(ControlStore*, Control, const Text&)> onChange_;
};

Text T(const std::string& utf8) {
  Text text;
  Utf8ToText(utf8, &text);
  return text;
}

TEST_F(BookDownloadTest, DownloadsEveryEpisodeInOrderAndSaysSo) {
  StartSite();
  RunRecord run = Run(Options());
  EXPECT_EQ(run.result.outcome, BookOutcome::kComplete);
  EXPECT_EQ(run.result.episodeCount, 3);

  const Text title = T(site_->Settings().titleUtf8);
  const std::string audioBase = site_->Server().Url("/audio/975/");
  std::vector<std::pair<Control, Text>> expected = {{Control::透明标签2, title + "  共3集"}};
  for (int n = 1; n <= 3; ++n) {
    std::string number = std::to_string(n);
    // The page says "&amp;" and a rooted path; the box shows what is fetched.
    expected.push_back({Control::编辑框3, audioBase + number + ".m4a?from=demo&n=" + number});
    expected.push_back({Control::透明标签3, "正在下载 第" + number + "集"});
    expected.push_back({Control::透明标签3, "下载成功  第" + number + "集"});
  }
  EXPECT_EQ(run.changes, expected);
  EXPECT_EQ(run.messages, std::vector<Text>{"全部下载完成"});

  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(ReadFile(BookFolder() / (std::to_string(n) + ".m4a")), Expected(n));
  }
  EXPECT_FALSE(AnyPartFile(temp_.path()));

  // Book page, then page and audio of each episode, in that order.
  std::vector<std::string> paths;
  for (const auto& request : site_->Server().Requests()) paths.push_back(request.Path());
  EXPECT_EQ(paths,
            (std::vector<std::string>{"/book/975.html", PagePath(1), AudioPath(1), PagePath(2),
                                      AudioPath(2), PagePath(3), AudioPath(3)}));
  // The address is read twice at the start; the pause once per episode.
  int addressReads = 0, pauseReads = 0;
  for (const auto& [control, text] : run.reads) {
    addressReads += control == Control::编辑框1;
    pauseReads += control == Control::编辑框2;
  }
  EXPECT_EQ(addressReads, 2);
  EXPECT_EQ(pauseReads, 3);
}

TEST_F(BookDownloadTest, ThePauseIsReadAfreshForEachEpisode) {
  StartSite();
  // Changed on the owner thread once episode 1 is done, as a user would type it.
  onChange_ = [](ControlStore* store, Control control, const Text& text) {
    if (control == Control::透明标签3 && text == "下载成功  第1集")
      store->WriteControl(Control::编辑框2, "1");
  };
  auto start = Clock::now();
  RunRecord run = Run(Options(), "0");
  EXPECT_GE(Clock::now() - start, std::chrono::seconds(2));  // episodes 2 and 3 paused 1 s each
  std::vector<Text> pauses;
  for (const auto& [control, text] : run.reads) {
    if (control == Control::编辑框2) pauses.push_back(text);
  }
  EXPECT_EQ(pauses, (std::vector<Text>{"0", "1", "1"}));
}

TEST_F(BookDownloadTest, AudioAddressesAreReadAsABrowserReadsThem) {
  for (demo::SourceForm form :
       {demo::SourceForm::kRelative, demo::SourceForm::kAbsolute, demo::SourceForm::kNamed}) {
    SCOPED_TRACE(static_cast<int>(form));
    demo::BookSettings settings;
    settings.episodes = 1;
    settings.source = form;
    StartSite(settings);
    RunRecord run = Run(Options());
    EXPECT_EQ(run.result.outcome, BookOutcome::kComplete);
    EXPECT_EQ(ReadFile(BookFolder() / "1.m4a"), Expected(1));
  }
}

TEST_F(BookDownloadTest, AFailedEpisodeWritesNothingAndIsReported) {
  struct Row {
    const char* note;
    EpisodeFault fault;
    Text status;            // 透明标签3 at the end of episode 2
    bool partHeld = false;  // another run is writing "2.m4a.part" all along
  };
  // Each row also finds a "2.m4a.part" that a killed run left: it must go,
  // whatever becomes of the episode.
  const Row rows[] = {
      {"audio 404", EpisodeFault::kAudioMissing, "下载失败  第2集"},
      {"body cut short", EpisodeFault::kAudioCutShort, "下载失败  第2集"},
      {"body stalls", EpisodeFault::kAudioStalls, "下载失败  第2集"},
      // Nothing to download: the label says so instead of staying on "正在下载".
      {"page without the marker", EpisodeFault::kNoMarker, "下载失败  第2集"},
      {"attribute never closed", EpisodeFault::kUnterminated, "下载失败  第2集"},
      // Responses that lie about the file: a partial one must not be stored.
      {"a Content-Length that is no length", EpisodeFault::kLyingLength, "下载失败  第2集"},
      {"an unasked-for 206", EpisodeFault::kPartial, "下载失败  第2集"},
      // Two runs must never write into one file: the second leaves it alone.
      {"the .part file is held by another run", EpisodeFault::kNone, "下载失败  第2集", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    TempFolder folder;
    demo::BookSettings settings;
    settings.faults[2] = row.fault;
    StartSite(settings);
    BookDownloadOptions options = Options();
    options.downloadsFolder = folder.text();
    std::filesystem::path book =
        folder.path() / std::filesystem::u8path(settings.titleUtf8.empty()
                                                    ? site_->Settings().titleUtf8
                                                    : settings.titleUtf8);
    std::filesystem::create_directories(book);
    WriteFile(book / "2.m4a", "from an earlier run");
    WriteFile(book / "2.m4a.part", "left by a killed run");
    FileWriter otherRun;
    if (row.partHeld) {
      Text bookText = JoinPath(folder.text(), T(site_->Settings().titleUtf8));
      ASSERT_TRUE(otherRun.Open(JoinPath(bookText, "2.m4a.part")));
      ASSERT_TRUE(otherRun.Write(reinterpret_cast<const std::uint8_t*>("theirs"), 6));
    }

    // Where the book stands, for the window's task-bar button.
    std::vector<std::tuple<int, int, bool>> episodes;
    options.onEpisodes = [&](int done, int count, bool lastFailed) {
      episodes.emplace_back(done, count, lastFailed);
    };

    RunRecord run = Run(options);
    EXPECT_EQ(episodes, (std::vector<std::tuple<int, int, bool>>{
                            {0, 3, false}, {1, 3, false}, {2, 3, true}, {3, 3, false}}));
    if (row.partHeld) {
      ASSERT_TRUE(otherRun.Close());
      EXPECT_EQ(ReadFile(book / "2.m4a.part"), "theirs");  // not emptied, not written into
      EXPECT_EQ(site_->RequestsFor(AudioPath(2)), 0);
      std::filesystem::remove(book / "2.m4a.part");
    }
    EXPECT_EQ(run.result.outcome, BookOutcome::kEpisodesFailed);
    EXPECT_EQ(run.result.failedEpisodes, std::vector<int>{2});
    EXPECT_EQ(run.messages, std::vector<Text>{"下载结束，有 1 集未能下载：第 2 集"});
    // The last status of episode 2, before episode 3 began.
    Text last;
    for (const auto& [control, text] : run.changes) {
      if (control == Control::透明标签3 && text.find("3") == Text::npos) last = text;
    }
    EXPECT_EQ(last, row.status);
    EXPECT_EQ(ReadFile(book / "2.m4a"), "from an earlier run");  // untouched
    EXPECT_EQ(ReadFile(book / "1.m4a"), Expected(1));
    EXPECT_EQ(ReadFile(book / "3.m4a"), Expected(3));
    EXPECT_FALSE(AnyPartFile(folder.path()));
    site_.reset();
  }
}

std::string Be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// A small file shaped like an episode: `ftyp`, the index, then `audio` bytes
// of pattern in `mdat` (60 bytes before the mdat box, 68 before its body).
std::string Mp4File(std::uint32_t audio) {
  std::string mdat(audio, '\0');
  loopback::FillPattern(0, mdat.data(), mdat.size());
  return Be32(20) + "ftypM4A " + Be32(0) + "isom" + Be32(40) + "moov" + std::string(32, '\1') +
         Be32(8 + audio) + "mdat" + mdat;
}

const std::string kEpisodeMp4 = Mp4File(20000);  // 20068 bytes

// A response that HTTP takes as whole (it ends with its connection, or with
// its chunked framing's last chunk) is stored only when the file's own MP4
// boxes are all there. Bytes that are no MP4 file tell nothing and are stored.
TEST_F(BookDownloadTest, AnEpisodeCutOffByItsOwnBoxesIsNotStored) {
  struct Row {
    const char* note;
    // What the site holds for episode 2 (1 and 3 are whole); empty: pattern bytes.
    std::string file;
    EpisodeFault fault;  // on episode 2
    bool stored;
    Text why;  // what onCutOff hears for episode 2
  };
  const Text cutMdat = "文件不完整：mdat 盒只有 9974 字节，应有 20008 字节";
  const Row rows[] = {
      {"MP4 cut, the body ends with the connection", kEpisodeMp4, EpisodeFault::kAudioCutNoLength,
       false, cutMdat},
      // WinInet takes a broken chunked body as whole too; this one is not even broken.
      {"MP4 cut, chunked up to a final zero-size chunk", kEpisodeMp4,
       EpisodeFault::kAudioCutChunked, false, cutMdat},
      {"MP4 cut on the server, its length announced", kEpisodeMp4.substr(0, 15000),
       EpisodeFault::kNone, false, "文件不完整：mdat 盒只有 14940 字节，应有 20008 字节"},
      {"MP4 cut before its index", kEpisodeMp4.substr(0, 20), EpisodeFault::kAudioNoLength, false,
       "文件不完整：缺少 moov 盒"},
      {"MP4 whole, the body ends with the connection", kEpisodeMp4, EpisodeFault::kAudioNoLength,
       true, ""},
      {"MP4 whole with an ID3 tag appended",
       kEpisodeMp4 + std::string("ID3\x04\0\0\0\0\x01\x05", 10) + std::string(133, 'T'),
       EpisodeFault::kAudioNoLength, true, ""},
      {"not MP4, cut, the body ends with the connection", "", EpisodeFault::kAudioCutNoLength,
       true, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    TempFolder folder;
    demo::BookSettings settings;
    settings.audioSize = 30000;
    if (!row.file.empty()) settings.audioFiles = {kEpisodeMp4, row.file, kEpisodeMp4};
    settings.faults[2] = row.fault;
    StartSite(settings);
    BookDownloadOptions options = Options();
    options.downloadsFolder = folder.text();
    std::vector<std::pair<int, Text>> cutOff;
    options.onCutOff = [&](int episode, const Text& why) { cutOff.emplace_back(episode, why); };
    const std::filesystem::path book = folder.path() / std::filesystem::u8path(
                                                           site_->Settings().titleUtf8);
    std::filesystem::create_directories(book);
    WriteFile(book / "2.m4a", "from an earlier run");

    RunRecord run = Run(options);
    std::string served(static_cast<std::size_t>(site_->AudioSize(2)), '\0');
    if (row.file.empty()) {
      loopback::FillPattern(demo::AudioOffset(2), served.data(), served.size());
    } else {
      served = row.file;
    }
    if (row.fault == EpisodeFault::kAudioCutNoLength) served.resize(served.size() / 2);
    if (row.stored) {
      EXPECT_EQ(run.result.outcome, BookOutcome::kComplete);
      EXPECT_EQ(ReadFile(book / "2.m4a"), served);
      EXPECT_TRUE(cutOff.empty());
    } else {
      EXPECT_EQ(run.result.outcome, BookOutcome::kEpisodesFailed);
      EXPECT_EQ(run.result.failedEpisodes, std::vector<int>{2});
      EXPECT_EQ(ReadFile(book / "2.m4a"), "from an earlier run");
      EXPECT_EQ(cutOff, (std::vector<std::pair<int, Text>>{{2, row.why}}));
      // The window shows its usual failure text.
      EXPECT_NE(std::find(run.changes.begin(), run.changes.end(),
                          std::pair<Control, Text>{Control::透明标签3, "下载失败  第2集"}),
                run.changes.end());
      EXPECT_EQ(run.messages, std::vector<Text>{"下载结束，有 1 集未能下载：第 2 集"});
    }
    EXPECT_FALSE(AnyPartFile(folder.path()));
    site_.reset();
  }
}

// --continue keeps a cut-off episode's .part; the next run asks for the rest
// and judges the file as a whole: the bytes held and the bytes that come.
TEST_F(BookDownloadTest, AResumedEpisodeIsCheckedWithTheBytesItHeld) {
  struct Row {
    const char* note;
    std::string file;  // episode 2 on the site; the first run gets half of it
    bool stored;       // by the second run
  };
  const Row rows[] = {
      {"the rest completes the file", kEpisodeMp4, true},
      // The rest alone starts inside mdat and looks like no MP4 file at all.
      {"the file is cut on the server", kEpisodeMp4.substr(0, 15000), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    TempFolder folder;
    demo::BookSettings settings;
    settings.episodes = 2;
    settings.audioFiles = {kEpisodeMp4, row.file};
    settings.faults[2] = EpisodeFault::kAudioCutNoLength;
    StartSite(settings);
    BookDownloadOptions options = Options();
    options.downloadsFolder = folder.text();
    options.continueParts = true;
    options.skipExisting = true;
    const std::filesystem::path book = folder.path() / std::filesystem::u8path(
                                                           site_->Settings().titleUtf8);

    RunRecord first = Run(options);
    EXPECT_EQ(first.result.failedEpisodes, std::vector<int>{2});
    EXPECT_EQ(ReadFile(book / "2.m4a.part"), row.file.substr(0, row.file.size() / 2));

    site_->Change([](demo::BookSettings* s) { s->faults.clear(); });
    site_->Server().ClearRequests();
    RunRecord second = Run(options);
    // Asked for the rest only: the .part could be read before it was held.
    const std::vector<loopback::RecordedRequest> requests = site_->Server().Requests();
    ASSERT_EQ(requests.size(), 3u);  // the book page, episode 2's page and its audio
    EXPECT_EQ(requests[2].Header("Range").value_or(""),
              "bytes=" + std::to_string(row.file.size() / 2) + "-");
    if (row.stored) {
      EXPECT_EQ(second.result.outcome, BookOutcome::kComplete);
      EXPECT_EQ(ReadFile(book / "2.m4a"), row.file);
      EXPECT_FALSE(AnyPartFile(folder.path()));
    } else {
      EXPECT_EQ(second.result.failedEpisodes, std::vector<int>{2});
      EXPECT_FALSE(std::filesystem::exists(book / "2.m4a"));
      EXPECT_EQ(ReadFile(book / "2.m4a.part"), row.file);  // kept to resume
    }
    site_.reset();
  }
}

TEST_F(BookDownloadTest, ABookPageWithoutItsCountTriesNoEpisode) {
  struct Row {
    const char* note;
    bool countMarker;
    std::string countText;
    std::string bookPath;  // empty: the book's own
    BookOutcome outcome;
    Text message;
    int episodesFetched;
  };
  const Row rows[] = {
      {.note = "page not found",
       .countMarker = true,
       .countText = "3",
       .bookPath = "/book/404.html",
       .outcome = BookOutcome::kBookPageFailed,
       .message = "无法读取书籍页面，请检查网址",
       .episodesFetched = 0},
      {.note = "no count marker",
       .countMarker = false,
       .countText = "3",
       .bookPath = "",
       .outcome = BookOutcome::kBookPageFailed,
       .message = "无法读取书籍页面，请检查网址",
       .episodesFetched = 0},
      {.note = "count 0",
       .countMarker = true,
       .countText = "0",
       .bookPath = "",
       .outcome = BookOutcome::kComplete,
       .message = "全部下载完成",
       .episodesFetched = 0},
      // The markers are there: a book of no episodes, not an unreadable page.
      {.note = "count markers around nothing",
       .countMarker = true,
       .countText = "",
       .bookPath = "",
       .outcome = BookOutcome::kComplete,
       .message = "全部下载完成",
       .episodesFetched = 0},
      {.note = "negative count",
       .countMarker = true,
       .countText = "-2",
       .bookPath = "",
       .outcome = BookOutcome::kComplete,
       .message = "全部下载完成",
       .episodesFetched = 0},
      {.note = "count without digits",
       .countMarker = true,
       .countText = "abc",
       .bookPath = "",
       .outcome = BookOutcome::kComplete,
       .message = "全部下载完成",
       .episodesFetched = 0},
      {.note = "count below what the site has",
       .countMarker = true,
       .countText = "2",
       .bookPath = "",
       .outcome = BookOutcome::kComplete,
       .message = "全部下载完成",
       .episodesFetched = 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    demo::BookSettings settings;
    settings.countMarker = row.countMarker;
    settings.countText = row.countText;
    StartSite(settings);
    Text url = row.bookPath.empty() ? Text() : Text(site_->Server().Url(row.bookPath));
    BookDownloadOptions options = Options();
    int reports = 0;  // a page without its count reports no episodes
    options.onEpisodes = [&](int, int, bool) { ++reports; };
    RunRecord run = Run(options, "0", nullptr, url);
    EXPECT_EQ(run.result.outcome, row.outcome);
    EXPECT_EQ(reports, row.outcome == BookOutcome::kBookPageFailed ? 0 : 1 + row.episodesFetched);
    EXPECT_EQ(run.messages, std::vector<Text>{row.message});
    int fetched = 0;
    for (const auto& request : site_->Server().Requests()) {
      fetched += request.Path().find(".m4a") != std::string::npos;
    }
    EXPECT_EQ(fetched, row.episodesFetched);
    site_.reset();
  }
}

TEST_F(BookDownloadTest, TitlesBecomeSafeFolderNames) {
  struct Row {
    const char* note;
    Text title;   // as the page has it
    Text folder;  // "" : the files go straight into the downloads folder
  };
  auto chinese = [](int count) {
    Text text;
    for (int i = 0; i < count; ++i) text += i % 2 ? "书" : "乗";  // 乗 ends in 0x5C
    return text;
  };
  const Row rows[] = {
      {"climbing out", "../../x", ".._.._x"},
      {"device name", "CON", "_CON"},
      {"separator", "a/b", "a_b"},
      {"last character ends in 0x5C", "作品乗", "作品乗"},
      {"only dots and spaces", ". . .", "_"},
      {"empty title", "", ""},
      // 255 UTF-8 bytes a name on Linux: 85 Chinese characters.
      {"85 Chinese characters", chinese(85), chinese(85)},
#ifndef _WIN32
      // Windows takes 255 UTF-16 units (safe_name_test); wine cannot show it,
      // as it keeps the names in the host's UTF-8 file system and cuts them there.
      {"86 Chinese characters", chinese(86), chinese(85)},
      {"100 Chinese characters", chinese(100), chinese(85)},
      {"300 Chinese characters", chinese(300), chinese(85)},
      {"mixed ASCII and Chinese", "Vol. 2 " + chinese(120), "Vol. 2 " + chinese(82)},
#endif
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    const Text& folderName = row.folder;
    TempFolder folder;
    demo::BookSettings settings;
    settings.episodes = 1;
    settings.titleUtf8 = row.title.empty() ? std::string(" ") : Utf8Name(row.title);
    StartSite(settings);
    if (row.title.empty()) site_->Change([](demo::BookSettings* s) { s->titleUtf8.clear(); });
    BookDownloadOptions options = Options();
    options.downloadsFolder = folder.text();
    RunRecord run = Run(options);
    EXPECT_EQ(run.result.outcome, BookOutcome::kComplete);
    ASSERT_FALSE(run.changes.empty());
    EXPECT_EQ(run.changes[0].second, row.title + "  共1集");  // the label shows the title as found
    std::filesystem::path book = folder.path();
    if (!folderName.empty()) {
      book /= std::filesystem::u8path(Utf8Name(folderName));
      EXPECT_EQ(Utf8NamesIn(folder.path()), std::vector<std::string>{Utf8Name(folderName)});
    }
    EXPECT_EQ(ReadFile(book / "1.m4a"), Expected(1));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / ".." / ".." / "x"));
    site_.reset();
  }
}

TEST_F(BookDownloadTest, ASecondRunReplacesTheFiles) {
  demo::BookSettings settings;
  settings.audioSize = 3000;
  StartSite(settings);
  ASSERT_EQ(Run(Options()).result.outcome, BookOutcome::kComplete);
  site_->Change([](demo::BookSettings* s) { s->audioSize = 1000; });
  ASSERT_EQ(Run(Options()).result.outcome, BookOutcome::kComplete);
  for (int n = 1; n <= 3; ++n)
    EXPECT_EQ(ReadFile(BookFolder() / (std::to_string(n) + ".m4a")), Expected(n));
}

TEST_F(BookDownloadTest, SkipExistingFetchesNothingForANonEmptyFile) {
  StartSite();
  std::filesystem::create_directories(BookFolder());
  WriteFile(BookFolder() / "2.m4a", "mine");
  WriteFile(BookFolder() / "3.m4a", "");  // empty: not done
  WriteFile(BookFolder() / "2.m4a.part", "left by a killed run");
  BookDownloadOptions options = Options();
  options.skipExisting = true;
  RunRecord run = Run(options);
  EXPECT_FALSE(AnyPartFile(temp_.path()));  // reached, though skipped
  EXPECT_EQ(run.result.outcome, BookOutcome::kComplete);
  EXPECT_EQ(ReadFile(BookFolder() / "2.m4a"), "mine");
  EXPECT_EQ(ReadFile(BookFolder() / "3.m4a"), Expected(3));
  EXPECT_EQ(site_->RequestsFor(PagePath(2)) + site_->RequestsFor(AudioPath(2)), 0);
  EXPECT_NE(std::find(run.changes.begin(), run.changes.end(),
                      std::pair<Control, Text>{Control::透明标签3, "已存在，跳过  第2集"}),
            run.changes.end());
}

TEST_F(BookDownloadTest, SkipExistingFetchesACutOffFileAgain) {
  demo::BookSettings settings;
  settings.audioFiles = {kEpisodeMp4};
  StartSite(settings);
  std::filesystem::create_directories(BookFolder());
  WriteFile(BookFolder() / "1.m4a", kEpisodeMp4);                   // whole: done
  WriteFile(BookFolder() / "2.m4a", kEpisodeMp4.substr(0, 10000));  // cut: fetched again
  WriteFile(BookFolder() / "3.m4a", kEpisodeMp4.substr(0, 20));     // no index: fetched again
  BookDownloadOptions options = Options();
  options.skipExisting = true;
  RunRecord run = Run(options);
  EXPECT_EQ(run.result.outcome, BookOutcome::kComplete);
  EXPECT_EQ(run.result.skippedEpisodes, std::vector<int>{1});
  EXPECT_EQ(run.result.storedEpisodes, (std::vector<int>{2, 3}));
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(ReadFile(BookFolder() / (std::to_string(n) + ".m4a")), kEpisodeMp4) << n;
  }
  EXPECT_EQ(site_->RequestsFor(AudioPath(1)), 0);
}

TEST_F(BookDownloadTest, RetriesTryAFailedDownloadAgain) {
  struct Row {
    const char* note;
    EpisodeFault fault;
    int retries;
    BookOutcome outcome;
    int requests;  // audio requests for episode 2
  };
  const Row rows[] = {
      {.note = "no retry",
       .fault = EpisodeFault::kAudioFailsOnce,
       .retries = 0,
       .outcome = BookOutcome::kEpisodesFailed,
       .requests = 1},
      {.note = "one retry is enough",
       .fault = EpisodeFault::kAudioFailsOnce,
       .retries = 1,
       .outcome = BookOutcome::kComplete,
       .requests = 2},
      {.note = "retries run out",
       .fault = EpisodeFault::kAudioMissing,
       .retries = 2,
       .outcome = BookOutcome::kEpisodesFailed,
       .requests = 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    demo::BookSettings settings;
    settings.faults[2] = row.fault;
    StartSite(settings);
    BookDownloadOptions options = Options();
    options.retries = row.retries;
    RunRecord run = Run(options);
    EXPECT_EQ(run.result.outcome, row.outcome);
    EXPECT_EQ(site_->RequestsFor(AudioPath(2)), row.requests);
    EXPECT_FALSE(AnyPartFile(temp_.path()));
    site_.reset();
  }
}

// Refusals end the book only when the caller asks for it (kestrin-cli), and
// only as many different episodes refused in a row: an episode that comes,
// or fails otherwise, starts the count again; one skipped does not.
TEST_F(BookDownloadTest, RefusalsInARowEndTheBookWhenAsked) {
  constexpr EpisodeFault kForbidden = EpisodeFault::kAudioForbidden;
  struct Row {
    const char* note;
    int streak;  // refusalStreak
    std::map<int, EpisodeFault> faults;
    std::vector<int> existing;  // episodes already there (skipExisting)
    BookOutcome outcome;
    std::vector<int> failed;
    int firstNotTried;
  };
  const Row rows[] = {
      {"the window's run goes on", 0,
       {{2, kForbidden}, {3, kForbidden}, {4, kForbidden}, {5, kForbidden}}, {},
       BookOutcome::kEpisodesFailed, {2, 3, 4, 5}, 0},
      {"three in a row", 3, {{2, kForbidden}, {3, kForbidden}, {4, kForbidden}}, {},
       BookOutcome::kRefused, {2, 3, 4}, 5},
      {"an episode that comes breaks the streak", 3,
       {{1, kForbidden}, {2, kForbidden}, {4, kForbidden}, {5, kForbidden}}, {},
       BookOutcome::kEpisodesFailed, {1, 2, 4, 5}, 0},
      {"a missing episode is no refusal", 3,
       {{1, kForbidden}, {2, EpisodeFault::kAudioMissing}, {3, kForbidden}, {4, kForbidden}}, {},
       BookOutcome::kEpisodesFailed, {1, 2, 3, 4}, 0},
      {"a skipped episode keeps the streak", 3,
       {{1, kForbidden}, {2, kForbidden}, {4, kForbidden}}, {3},
       BookOutcome::kRefused, {1, 2, 4}, 5},
      {"the streak ends on the last episode", 3,
       {{4, kForbidden}, {5, kForbidden}, {6, kForbidden}}, {},
       BookOutcome::kRefused, {4, 5, 6}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    demo::BookSettings settings;
    settings.episodes = 6;
    settings.audioSize = 1024;
    settings.faults = row.faults;
    StartSite(settings);
    std::filesystem::create_directories(BookFolder());
    for (int n : row.existing) WriteFile(BookFolder() / (std::to_string(n) + ".m4a"), "mine");
    BookDownloadOptions options = Options();
    options.refusalStreak = row.streak;
    options.skipExisting = !row.existing.empty();
    RunRecord run = Run(options);
    EXPECT_EQ(run.result.outcome, row.outcome);
    EXPECT_EQ(run.result.failedEpisodes, row.failed);
    EXPECT_EQ(run.result.firstNotTried, row.firstNotTried);
    if (row.outcome == BookOutcome::kRefused) {
      EXPECT_EQ(run.result.refusalStatus, 403);
      EXPECT_TRUE(run.messages.empty());  // the caller says why the book ended
      for (int n = row.firstNotTried; n >= 1 && n <= 6; ++n) {
        EXPECT_EQ(site_->RequestsFor(PagePath(n)), 0) << n;
      }
    }
    std::filesystem::remove_all(BookFolder());
    site_.reset();
  }
}

TEST_F(BookDownloadTest, AStopAtAnyStepEndsTheRunWithoutATrace) {
  struct Row {
    const char* note;
    JobStep step;
    int episode;  // 0 for the book page
    int afterMs;  // -1: stop inside the hook, before the step; else that long into the step
    EpisodeFault fault;
  };
  // The long waits are long for every episode, so those rows stop in episode 1.
  const Row rows[] = {
      {.note = "book page",
       .step = JobStep::kBookPage,
       .episode = 0,
       .afterMs = -1,
       .fault = EpisodeFault::kNone},
      {.note = "during a slow episode page",
       .step = JobStep::kEpisodePage,
       .episode = 2,
       .afterMs = 200,
       .fault = EpisodeFault::kPageSlow},
      {.note = "during the fixed delay",
       .step = JobStep::kDelay,
       .episode = 1,
       .afterMs = 200,
       .fault = EpisodeFault::kNone},
      {.note = "during the paced wait",
       .step = JobStep::kPacedWait,
       .episode = 1,
       .afterMs = 200,
       .fault = EpisodeFault::kNone},
      {.note = "during a stalled download",
       .step = JobStep::kDownload,
       .episode = 2,
       .afterMs = 300,
       .fault = EpisodeFault::kAudioStalls},
      {.note = "just before the rename",
       .step = JobStep::kRename,
       .episode = 2,
       .afterMs = -1,
       .fault = EpisodeFault::kNone},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    demo::BookSettings settings;
    settings.faults[row.episode] = row.fault;
    StartSite(settings);
    std::filesystem::create_directories(BookFolder());
    WriteFile(BookFolder() / "2.m4a", "from an earlier run");

    StopSignal stop;
    std::thread stopper;
    std::size_t requestsAtStop = 0;
    Clock::time_point stoppedAt;
    auto stopNow = [&] {
      stop.RequestStop();
      stoppedAt = Clock::now();
      requestsAtStop = site_->Server().RequestCount();
    };
    BookDownloadOptions options = Options();
    options.fixedDelayMs = row.step == JobStep::kDelay ? 10000 : 0;
    options.onStep = [&](JobStep step, int episode) {
      bool here = step == row.step && episode == row.episode;
      if (!here || stop.StopRequested() || stopper.joinable()) return;
      if (row.afterMs < 0) {
        stopNow();
      } else {
        stopper = std::thread([&, ms = row.afterMs] {
          std::this_thread::sleep_for(std::chrono::milliseconds(ms));
          stopNow();
        });
      }
    };
    RunRecord run = Run(options, row.step == JobStep::kPacedWait ? "10" : "0", &stop);
    Clock::time_point ended = Clock::now();
    if (stopper.joinable()) stopper.join();

    EXPECT_EQ(run.result.outcome, BookOutcome::kStopped);
    EXPECT_FALSE(run.changedAfterStop);
    EXPECT_TRUE(run.messages.empty());
    EXPECT_LT(ended - stoppedAt, std::chrono::seconds(3));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(site_->Server().RequestCount(), requestsAtStop);  // nothing fetched after the stop
    EXPECT_EQ(ReadFile(BookFolder() / "2.m4a"), "from an earlier run");
    EXPECT_EQ(std::filesystem::exists(BookFolder() / "1.m4a"), row.episode == 2);
    EXPECT_FALSE(std::filesystem::exists(BookFolder() / "3.m4a"));
    EXPECT_FALSE(AnyPartFile(temp_.path()));
    std::filesystem::remove_all(BookFolder());
    site_.reset();
  }
}

TEST(ClosingMessage, TellsWhichEpisodesFailed) {
  std::vector<int> many;
  for (int n = 1; n <= 25; ++n) many.push_back(n);
  EXPECT_EQ(ClosingMessage({}), "全部下载完成");
  EXPECT_EQ(ClosingMessage({2}), "下载结束，有 1 集未能下载：第 2 集");
  EXPECT_EQ(ClosingMessage({1, 3}), "下载结束，有 2 集未能下载：第 1、3 集");
  EXPECT_EQ(ClosingMessage(many),
            "下载结束，有 25 集未能下载：第 "
            "1、2、3、4、5、6、7、8、9、10、11、12、13、14、15、16、17、18、19、20…… 集");
}

// One writer per book folder: a run whose folder another holds (another
// window, kestrin-cli, a check) reads the book page, says so in the status
// label and starts nothing; no message, no episode request.
TEST_F(BookDownloadTest, ABusyFolderEndsTheRunBeforeAnyEpisode) {
  StartSite();
  std::filesystem::create_directories(BookFolder());
  const std::u8string folder = BookFolder().u8string();
  std::unique_ptr<FolderLock> other =
      FolderLock::TryTake(T(std::string(folder.begin(), folder.end())));
  ASSERT_NE(other, nullptr);
  RunRecord run = Run(Options());
  EXPECT_EQ(run.result.outcome, BookOutcome::kBusy);
  ASSERT_FALSE(run.changes.empty());
  EXPECT_EQ(run.changes.back(), std::make_pair(Control::透明标签3, Text(kBusyFolderStatus)));
  EXPECT_TRUE(run.messages.empty());
  EXPECT_EQ(site_->Server().Requests().size(), 1u);  // the book page
  // Once let go, the next run fills the folder.
  other.reset();
  EXPECT_EQ(Run(Options()).result.outcome, BookOutcome::kComplete);
}

}  // namespace
}  // namespace kestrin
