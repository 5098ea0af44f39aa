#include "web/curl_session.h"

#include <array>
#include <chrono>
#include <mutex>

#include "host/stop_signal.h"
#include "web/transport.h"

namespace kestrin::curl {
namespace {

// One lock per kind of shared data, as curl asks of a share's lock functions.
std::array<std::mutex, CURL_LOCK_DATA_LAST> gShareLocks;

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { gShareLocks[data].lock(); }
void UnlockShare(CURL*, curl_lock_data data, void*) { gShareLocks[data].unlock(); }

bool GlobalInit() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

CURLSH* CookieStore() {
  // Lives as long as the process, like WinInet's own cookie store.
  static CURLSH* const share = [] {
    CURLSH* s = curl_share_init();
    if (s != nullptr) {
      curl_share_setopt(s, CURLSHOPT_LOCKFUNC, LockShare);
      curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, UnlockShare);
      curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }
    return s;
  }();
  return share;
}

}  // namespace

CURL* NewEasy() { return GlobalInit() ? curl_easy_init() : nullptr; }

void ApplyCommonOptions(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Fewer, larger reads than curl's 16 KiB default: audio files are large.
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024);
  // Only http and https, on the first request and on every redirect: a
  // redirect to file: or elsewhere must never be followed.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(CurrentTimeouts().connectMs));
  // A direct connection means direct: no proxy, and no bypass list, from
  // the environment.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
}

void UseSharedCookies(CURL* easy) {
  CURLSH* share = CookieStore();
  if (share == nullptr) return;
  curl_easy_setopt(easy, CURLOPT_SHARE, share);
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // the engine on, no file read
}

TransferEnd RunTransfer(CURL* easy) {
  TransferEnd end;
  CURLM* multi = curl_multi_init();
  if (multi == nullptr || curl_multi_add_handle(multi, easy) != CURLM_OK) {
    if (multi != nullptr) curl_multi_cleanup(multi);
    end.code = CURLE_OUT_OF_MEMORY;
    return end;
  }
  using Clock = std::chrono::steady_clock;
  const auto idleLimit = std::chrono::milliseconds(CurrentTimeouts().idleMs);
  auto lastActivity = Clock::now();
  curl_off_t seen[3] = {-1, -1, -1};
  bool finished = false;
  {
    // Wakes the poll below from the thread that asks for the stop.
    StopCallback wake([multi] { curl_multi_wakeup(multi); });
    for (;;) {
      if (StopRequested()) {
        end.stopped = true;
        break;
      }
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        end.code = CURLE_RECV_ERROR;
        break;
      }
      if (running == 0) {
        finished = true;
        break;
      }
      // Any byte in either direction, headers included, counts as activity.
      curl_off_t now[3] = {0, 0, 0};
      long headerBytes = 0;
      curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &now[0]);
      curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &now[1]);
      curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &headerBytes);
      now[2] = headerBytes;
      if (now[0] != seen[0] || now[1] != seen[1] || now[2] != seen[2]) {
        seen[0] = now[0];
        seen[1] = now[1];
        seen[2] = now[2];
        lastActivity = Clock::now();
      } else if (Clock::now() - lastActivity > idleLimit) {
        end.idle = true;
        break;
      }
      curl_multi_poll(multi, nullptr, 0, 200, nullptr);
    }
  }
  if (finished) {
    int left = 0;
    end.code = CURLE_RECV_ERROR;
    while (CURLMsg* message = curl_multi_info_read(multi, &left))
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) end.code = message->data.result;
  } else if (end.code == CURLE_OK) {
    end.code = end.stopped ? CURLE_ABORTED_BY_CALLBACK : CURLE_OPERATION_TIMEDOUT;
  }
  curl_multi_remove_handle(multi, easy);
  curl_multi_cleanup(multi);
  return end;
}

void HeaderBlock::AddLine(const char* data, std::size_t size) {
  std::size_t n = size;
  while (n > 0 && (data[n - 1] == '\r' || data[n - 1] == '\n')) --n;
  if (n >= 5 && Text(data, 5) == "HTTP/") {
    block.clear();
    ended = false;
  } else if (ended) {
    return;  // a chunked body's trailer: not part of the response's block
  }
  if (n == 0) ended = true;
  any = true;
  block.append(data, n);
  block += "\r\n";
}

std::size_t CollectHeaderLine(char* data, std::size_t size, std::size_t count, void* headerBlock) {
  static_cast<HeaderBlock*>(headerBlock)->AddLine(data, size * count);
  return size * count;
}

}  // namespace kestrin::curl
