// The request over WinInet with the calls as HttpAccess describes them:
// InternetOpenA, InternetConnectA, HttpOpenRequestA, HttpSendRequestA,
// InternetReadFile, HttpQueryInfoA, InternetCloseHandle; synchronous, on a
// helper thread so that a stop can leave at once (wininet_session.h).
// Redirects are followed by hand, so that there are at most ten and each
// goes to http or https.
#include <windows.h>
#include <wininet.h>

#include <memory>
#include <vector>

#include "host/stop_signal.h"
#include "web/transport.h"
#include "web/wininet_session.h"

namespace kestrin {
namespace {

struct RequestJob : wininet::Helper {
  TransportRequest request;
  TransportResult result;
};

void RunRequest(RequestJob* job) {
  const TransportRequest& request = job->request;
  TransportResult& result = job->result;
  HINTERNET root = InternetOpenA(request.agent.empty() ? nullptr : request.agent.c_str(),
                                 request.viaProxy ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_DIRECT,
                                 request.viaProxy ? request.proxyList.c_str() : nullptr,
                                 request.viaProxy ? "" : nullptr, 0);
  if (root == nullptr) return;
  wininet::ApplyTimeouts(root);

  wininet::Target target;
  target.secure = (request.flags & kFlagSecure) != 0;
  target.host = request.host;
  target.port = request.port;
  target.object = request.objectName;
  wininet::SendPlan plan;
  plan.verb = request.verb;
  plan.flags = request.flags;
  plan.headers = request.headers;
  plan.sendsBody = request.sendsBody;
  plan.body = &request.body;
  plan.follow = (request.flags & kFlagNoAutoRedirect) == 0;

  wininet::RequestSlot& slot = job->slot;
  HINTERNET connection = nullptr;
  wininet::SendOutcome sent = wininet::SendFollowing(root, target, plan, &slot, &connection);
  if (sent == wininet::SendOutcome::kNotOpened) {
    InternetCloseHandle(root);
    return;
  }
  result.opened = true;
  bool idle = false;
  bool overLimit = false;
  if (sent == wininet::SendOutcome::kSent) {
    // Reads of 64 KiB: far fewer calls than 1024-byte reads, the same bytes.
    constexpr DWORD kChunk = 64 * 1024;
    std::vector<char> chunk(kChunk);
    while (!slot.Stopped()) {
      DWORD got = 0;
      if (!InternetReadFile(slot.Get(), chunk.data(), kChunk, &got)) {
        idle = GetLastError() == ERROR_INTERNET_TIMEOUT;
        break;
      }
      if (got == 0) break;
      if (result.body.size() + got > request.bodyLimit) {
        overLimit = true;  // read no further: memory stays bounded
        break;
      }
      result.body.insert(result.body.end(), chunk.data(), chunk.data() + got);
    }
  }
  Text raw(kHeaderBufferSize, ' ');
  // When no response came, or its block and NUL do not fit into the 5000
  // bytes, the query fails and leaves the spaces. Some WinInet versions
  // return an empty block or a cut one instead, so both cases are asked
  // first: the status, then the size the block needs.
  if (wininet::StatusCode(&slot) != 0) {
    slot.UseIfOpen([&raw](HINTERNET h) {
      DWORD needed = 0;
      HttpQueryInfoA(h, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &needed, nullptr);
      if (needed > static_cast<DWORD>(kHeaderBufferSize)) return;
      DWORD size = kHeaderBufferSize;
      HttpQueryInfoA(h, HTTP_QUERY_RAW_HEADERS_CRLF, raw.data(), &size, nullptr);
    });
  }
  result.rawHeaders = raw.substr(0, raw.find('\0'));
  if (slot.Stopped() || idle || overLimit) {
    result.abandoned = true;
    result.body = ByteSet();
  }
  slot.Close();  // the request handle, then the connection and the root
  if (connection != nullptr) InternetCloseHandle(connection);
  InternetCloseHandle(root);
}

}  // namespace

TransportResult PerformRequest(const TransportRequest& request) {
  auto job = std::make_shared<RequestJob>();
  job->request = request;
  if (!wininet::StartHelper(job, [job] { RunRequest(job.get()); })) return TransportResult();
  bool finished;
  {
    StopCallback onStop(wininet::WakeOnStop(job));
    std::unique_lock<std::mutex> lock(job->mutex);
    job->changed.wait(lock, [&] { return job->done || job->stopRequested; });
    finished = job->done;
  }
  if (finished) return std::move(job->result);
  // Stopped: the helper is left to end by itself once its handle is closed.
  wininet::Abandon(job.get());
  TransportResult stopped;
  stopped.opened = job->slot.EverHeld();
  stopped.abandoned = true;
  stopped.rawHeaders = HeaderQueryResult(Text(), false);
  return stopped;
}

}  // namespace kestrin
