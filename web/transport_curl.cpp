// The request over libcurl, sending on the wire what WinInet sends for the
// same call: the request line, Host, User-Agent, then the header block's
// lines in their order (and Content-Length with a body), nothing else.
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "web/curl_session.h"
#include "web/transport.h"

namespace kestrin {
namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct BodySink {
  ByteSet* body;
  std::size_t limit;
  CURL* easy;
  bool overLimit = false;
};

std::size_t CollectBody(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto* sink = static_cast<BodySink*>(userdata);
  std::size_t n = size * count;
  if (sink->body->size() + n > sink->limit) {
    sink->overLimit = true;
    return 0;  // ends the transfer: memory stays bounded
  }
  if (sink->body->empty()) {
    // One allocation for a body of announced length; otherwise the vector
    // grows geometrically.
    curl_off_t announced = -1;
    curl_easy_getinfo(sink->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > 0 && static_cast<std::size_t>(announced) <= sink->limit)
      sink->body->reserve(static_cast<std::size_t>(announced));
  }
  sink->body->insert(sink->body->end(), data, data + n);
  return n;
}

// A host curl would read differently from WinInet (a "?" or "@" in it, say)
// is not sent at all: WinInet could only fail to resolve it.
bool PlainHost(const Text& host) {
  if (host.empty()) return false;
  if (host.front() == '[') return host.back() == ']';
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The proxy list entry for the request's scheme: "http=host:port" serves
// http only, a bare "host:port" every scheme.
Text ProxyFor(const Text& list, bool https) {
  Text wanted = https ? "https=" : "http=";
  Text generic;
  std::size_t pos = 0;
  while (pos < list.size()) {
    std::size_t end = list.find_first_of(" ;", pos);
    if (end == Text::npos) end = list.size();
    Text entry = list.substr(pos, end - pos);
    pos = end + 1;
    if (entry.empty()) continue;
    std::size_t eq = entry.find('=');
    if (eq == Text::npos) {
      if (generic.empty()) generic = entry;
    } else if (entry.compare(0, wanted.size(), wanted) == 0) {
      return entry.substr(eq + 1);
    }
  }
  return generic;
}

Text LowerName(const Text& line) {
  Text name = line.substr(0, line.find(':'));
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

// The block's lines as WinInet sends them: a later line of a name (in any
// letter case) replaces an earlier one in its place, and a Host or
// User-Agent line takes the place of WinInet's own line of that name, right
// after the request line. curl sends its custom lines in list order and
// leaves out its own Host and User-Agent when the list has them.
std::vector<Text> BlockLines(const Text& block) {
  std::vector<Text> lines;
  std::size_t pos = 0;
  while (pos <= block.size()) {
    std::size_t end = block.find("\r\n", pos);
    if (end == Text::npos) end = block.size();
    Text line = block.substr(pos, end - pos);
    pos = end + 2;
    if (line.empty()) continue;  // the empty line of a block that ended in CR LF
    bool replaced = false;
    if (line.find(':') != Text::npos) {
      for (Text& earlier : lines) {
        if (earlier.find(':') != Text::npos && LowerName(earlier) == LowerName(line)) {
          earlier = line;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) lines.push_back(line);
  }
  for (const char* slot : {"user-agent", "host"}) {
    auto it = std::find_if(lines.begin(), lines.end(), [&](const Text& l) {
      return l.find(':') != Text::npos && LowerName(l) == slot;
    });
    if (it != lines.end()) std::rotate(lines.begin(), it, it + 1);
  }
  return lines;
}

}  // namespace

TransportResult PerformRequest(const TransportRequest& request) {
  TransportResult result;
  std::unique_ptr<CURL, EasyDeleter> easy(curl::NewEasy());
  if (!easy) return result;  // the handles cannot be opened
  result.opened = true;
  CURL* e = easy.get();

  const bool https = (request.flags & kFlagSecure) != 0;
  if (!PlainHost(request.host) || request.port < 0 || request.port > 65535) {
    result.rawHeaders = HeaderQueryResult({}, false);  // as a send that fails
    return result;
  }
  Text url = (https ? "https://" : "http://") + request.host;
  if (request.port != 0) url += ":" + std::to_string(request.port);
  url += request.objectName.empty() || request.objectName[0] != '/' ? "/" + request.objectName
                                                                     : request.objectName;

  curl::ApplyCommonOptions(e);
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (!request.agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, request.agent.c_str());
  // INTERNET_FLAG_NO_AUTO_REDIRECT: the redirect response itself comes back.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, (request.flags & kFlagNoAutoRedirect) ? 0L : 1L);
  // INTERNET_FLAG_NO_COOKIES: neither send stored cookies nor store new ones;
  // without it the process-wide store takes part.
  if ((request.flags & kFlagNoCookies) == 0) curl::UseSharedCookies(e);
  Text proxy = request.viaProxy ? ProxyFor(request.proxyList, https) : Text();
  if (!proxy.empty()) curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());

  // Header lines curl would add by itself are switched off by a name with an
  // empty value; such entries are never sent, so the block's own lines of the
  // same names still go out.
  curl_slist* raw = nullptr;
  for (const char* off : {"Accept:", "Expect:", "Content-Type:", "Proxy-Connection:"})
    raw = curl_slist_append(raw, off);
  for (Text line : BlockLines(request.headers)) {
    std::size_t colon = line.find(':');
    if (colon != Text::npos && line.find_first_not_of(" \t", colon + 1) == Text::npos)
      line = line.substr(0, colon) + ";";  // curl's spelling of a header with an empty value
    raw = curl_slist_append(raw, line.c_str());
  }
  std::unique_ptr<curl_slist, ListDeleter> headers(raw);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

  if (request.verb == "HEAD") {
    // curl cannot send a body with HEAD; it must know not to wait for one.
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (request.sendsBody) {
    static const char kNothing[] = "";
    const char* data = request.body.empty() ? kNothing
                                            : reinterpret_cast<const char*>(request.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, data);
    if (request.verb != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.verb.c_str());
  } else if (request.verb != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.verb.c_str());
  }

  curl::HeaderBlock received;
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, curl::CollectHeaderLine);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &received);
  BodySink sink{&result.body, request.bodyLimit, e};
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);

  curl::TransferEnd end = curl::RunTransfer(e);
  result.rawHeaders = HeaderQueryResult(received.block, received.any);
  if (end.stopped || end.idle || sink.overLimit) {
    result.abandoned = true;
    result.body.clear();
    result.body.shrink_to_fit();
  }
  return result;
}

}  // namespace kestrin
