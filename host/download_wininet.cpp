// Whole-URL downloads over WinInet: an HTTP/1.0 GET with the old agent and
// "Accept: */*", no cache, redirects followed by hand, cookies in WinInet's
// store. One root handle serves the process. The blocking calls run on a
// helper thread that hands the body over in chunks, so that the sink and the
// progress run on the calling thread and a stop leaves at once.
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <memory>

#include "host/download.h"
#include "host/stop_signal.h"
#include "web/transport.h"
#include "web/wininet_session.h"

namespace kestrin {
namespace {

constexpr const char* kAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
constexpr DWORD kChunk = 256 * 1024;
constexpr std::size_t kQueuedChunks = 8;  // at most 2 MiB between the threads

HINTERNET DownloadRoot() {
  // Opened at the first call; a function-local static is initialised once,
  // even when two threads arrive together.
  static const HINTERNET root = InternetOpenA(kAgent, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  return root;
}

struct DownloadJob : wininet::Helper {
  Text url;
  std::deque<ByteSet> chunks;
  int status = 0;
  std::int64_t announced = -1;
  bool complete = false;  // the last read said the body had ended
};

std::int64_t ContentLength(wininet::RequestSlot* slot) {
  std::int64_t length = -1;
  slot->UseIfOpen([&length](HINTERNET h) {
    char text[32] = {};
    DWORD size = sizeof text - 1;
    if (HttpQueryInfoA(h, HTTP_QUERY_CONTENT_LENGTH, text, &size, nullptr))
      length = std::strtoll(text, nullptr, 10);
  });
  return length;
}

void RunDownload(DownloadJob* job) {
  HINTERNET root = DownloadRoot();
  wininet::Target target;
  if (root == nullptr || !wininet::CrackHttpUrl(job->url, &target)) return;
  wininet::SendPlan plan;
  plan.verb = "GET";
  plan.version = "HTTP/1.0";
  // Neither read from nor written to the local cache.
  plan.flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE;
  plan.headers = "Accept: */*";
  HINTERNET connection = nullptr;
  wininet::SendOutcome sent = wininet::SendFollowing(root, target, plan, &job->slot, &connection);
  bool complete = false;
  if (sent == wininet::SendOutcome::kSent || sent == wininet::SendOutcome::kRefused) {
    int status = wininet::StatusCode(&job->slot);
    std::int64_t announced = ContentLength(&job->slot);
    {
      std::lock_guard<std::mutex> lock(job->mutex);
      job->status = status;
      job->announced = announced;
    }
    if (sent == wininet::SendOutcome::kSent && status != 0) {
      for (;;) {
        // Ask what has arrived, then read that: a synchronous read waits to
        // fill its whole buffer, and a body that stalls would lose the bytes
        // already in it when the time-out ends the read.
        DWORD available = 0;
        if (!InternetQueryDataAvailable(job->slot.Get(), &available, 0, 0)) break;
        if (available == 0) {
          complete = true;
          break;
        }
        ByteSet chunk(std::min<DWORD>(available, kChunk));
        DWORD got = 0;
        if (!InternetReadFile(job->slot.Get(), chunk.data(), static_cast<DWORD>(chunk.size()), &got)) break;
        if (got == 0) {
          complete = true;
          break;
        }
        chunk.resize(got);
        std::unique_lock<std::mutex> lock(job->mutex);
        job->changed.wait(lock, [job] { return job->chunks.size() < kQueuedChunks || job->abandoned; });
        if (job->abandoned) break;
        job->chunks.push_back(std::move(chunk));
        job->changed.notify_all();
      }
    }
  }
  job->slot.Close();
  if (connection != nullptr) InternetCloseHandle(connection);
  std::lock_guard<std::mutex> lock(job->mutex);
  job->complete = complete;
}

}  // namespace

DownloadOutcome DownloadUrlTo(const Text& url, const DownloadSink& sink, const DownloadProgress& progress) {
  DownloadOutcome outcome;
  UrlScheme scheme = SchemeOf(url);
  if (scheme != UrlScheme::kHttp && scheme != UrlScheme::kHttps) return outcome;
  if (HasControlCharacter(url)) return outcome;  // never sent: it would break the request
  if (StopRequested()) {
    outcome.status = DownloadStatus::kStopped;
    return outcome;
  }
  auto job = std::make_shared<DownloadJob>();
  job->url = url;
  if (!wininet::StartHelper(job, [job] { RunDownload(job.get()); })) return outcome;

  bool leave = false;  // stopped, or the sink refused: the helper is abandoned
  {
    StopCallback onStop(wininet::WakeOnStop(job));
    std::unique_lock<std::mutex> lock(job->mutex);
    for (;;) {
      job->changed.wait(lock, [&] { return !job->chunks.empty() || job->done || job->stopRequested; });
      outcome.httpStatus = job->status;
      outcome.announced = job->announced;
      if (job->stopRequested) {
        outcome.status = DownloadStatus::kStopped;
        leave = true;
        break;
      }
      if (job->chunks.empty()) {  // done, and every chunk delivered
        bool ok = job->complete && job->status >= 200 && job->status < 300 && outcome.received > 0 &&
                  (job->announced < 0 || outcome.received == job->announced);
        outcome.status = ok ? DownloadStatus::kOk : DownloadStatus::kFailed;
        break;
      }
      ByteSet chunk = std::move(job->chunks.front());
      job->chunks.pop_front();
      job->changed.notify_all();  // room for the helper's next chunk
      lock.unlock();
      bool taken = sink(chunk.data(), chunk.size());
      if (taken) {
        outcome.received += static_cast<std::int64_t>(chunk.size());
        if (progress) progress(outcome.received, outcome.announced);
      }
      lock.lock();
      if (!taken) {
        outcome.status = DownloadStatus::kSinkFailed;
        leave = true;
        break;
      }
    }
  }  // the lock is released before the stop callback is removed
  if (leave) wininet::Abandon(job.get());
  return outcome;
}

}  // namespace kestrin
