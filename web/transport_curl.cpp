// The request over libcurl, sending on the wire what WinInet sends for the
// same call: the request line, Host, User-Agent, then the header block's
// lines in their order (and Content-Length with a body), nothing else.
// Redirects are followed here, hop by hop, as the WinInet transport does.
#include <curl/curl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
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

// A large body lands in freshly mapped memory, and faulting it in 4 KiB at
// a time costs more than receiving it; huge pages take that cost away.
void AllowHugePages(void* data, std::size_t size) {
  constexpr std::size_t kWorthIt = std::size_t{8} << 20;
  if (size < kWorthIt) return;
  const std::uintptr_t page = 4096;
  std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // a hint only
}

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
    if (announced > 0 && static_cast<std::size_t>(announced) <= sink->limit) {
      sink->body->reserve(static_cast<std::size_t>(announced));
      AllowHugePages(sink->body->data(), sink->body->capacity());
    }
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

// Host and port (the scheme's default when none is written) of an absolute
// URL; false when curl cannot read it.
bool HostAndPort(const Text& url, Text* host, long* port) {
  CURLU* u = curl_url();
  if (u == nullptr) return false;
  bool ok = false;
  char* h = nullptr;
  char* p = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PORT, &p, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    *host = h;
    for (char& c : *host)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    *port = std::strtol(p, nullptr, 10);
    ok = true;
  }
  curl_free(h);
  curl_free(p);
  curl_url_cleanup(u);
  return ok;
}

// The response header lines of one hop. A HEAD goes out as a custom request
// so that its body is sent as WinInet sends it (curl's own HEAD sends none);
// its answer has no body, so the transfer ends with the answer's header
// block instead of waiting for a body.
struct HeaderSink {
  curl::HeaderBlock* block;
  bool endAtBlockEnd;
  bool ended = false;
};

std::size_t CollectHeaders(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto* sink = static_cast<HeaderSink*>(userdata);
  const std::size_t n = size * count;
  sink->block->AddLine(data, n);
  if (!sink->endAtBlockEnd || !sink->block->ended) return n;
  // The empty line: the end of a block, and of the answer unless it was an
  // interim 1xx one ("HTTP/1.1 100 Continue").
  const Text& b = sink->block->block;
  const std::size_t space = b.find(' ');
  if (space != Text::npos && space + 1 < b.size() && b[space + 1] == '1') return n;
  sink->ended = true;
  return 0;  // ends the transfer
}

// The first Location line's value in a response header block.
Text LocationOf(const Text& block) {
  std::size_t pos = 0;
  while (pos < block.size()) {
    std::size_t end = block.find("\r\n", pos);
    if (end == Text::npos) end = block.size();
    Text line = block.substr(pos, end - pos);
    pos = end + 2;
    std::size_t colon = line.find(':');
    if (colon == Text::npos || LowerName(line) != "location") continue;
    std::size_t b = line.find_first_not_of(" \t", colon + 1);
    if (b == Text::npos) return Text();
    std::size_t e = line.find_last_not_of(" \t");
    return line.substr(b, e - b + 1);
  }
  return Text();
}

// A Location, maybe relative, made absolute against the URL it came from, as
// curl itself would follow it; empty when it cannot be read.
Text ResolveLocation(const Text& base, const Text& location) {
  if (location.empty()) return Text();
  CURLU* u = curl_url();
  if (u == nullptr) return Text();
  Text resolved;
  char* full = nullptr;
  const unsigned int flags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), flags) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), flags) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK)
    resolved = full;
  curl_free(full);
  curl_url_cleanup(u);
  return resolved;
}

// One request of the chain that a redirect may start.
struct Hop {
  Text url;         // absolute: where curl connects, the base of a relative Location
  Text target;      // the request target on the wire; empty: curl's own from url
  bool https = false;
  Text verb;
  bool sendsBody = false;
  Text headers;     // the header block
};

struct HopEnd {
  curl::TransferEnd end;
  bool overLimit = false;
  long status = 0;
  Text location;    // where a redirect leads, absolute; empty when nowhere
  curl::HeaderBlock headers;
};

HopEnd RunHop(CURL* e, const TransportRequest& request, const Hop& hop, ByteSet* body) {
  curl::ApplyCommonOptions(e);
  curl_easy_setopt(e, CURLOPT_URL, hop.url.c_str());
  if (!hop.target.empty()) curl_easy_setopt(e, CURLOPT_REQUEST_TARGET, hop.target.c_str());
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (!request.agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, request.agent.c_str());
  // Redirects are followed by hand (PerformRequest), as WinInet would.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // INTERNET_FLAG_NO_COOKIES: neither send stored cookies nor store new ones;
  // without it the process-wide store takes part.
  if ((request.flags & kFlagNoCookies) == 0) curl::UseSharedCookies(e);
  Text proxy = request.viaProxy ? ProxyFor(request.proxyList, hop.https) : Text();
  if (!proxy.empty()) curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());

  // Header lines curl would add by itself are switched off by a name with an
  // empty value; such entries are never sent, so the block's own lines of the
  // same names still go out.
  curl_slist* raw = nullptr;
  for (const char* off : {"Accept:", "Expect:", "Content-Type:", "Proxy-Connection:"})
    raw = curl_slist_append(raw, off);
  for (Text line : BlockLines(hop.headers)) {
    std::size_t colon = line.find(':');
    if (colon != Text::npos && line.find_first_not_of(" \t", colon + 1) == Text::npos)
      line = line.substr(0, colon) + ";";  // curl's spelling of a header with an empty value
    raw = curl_slist_append(raw, line.c_str());
  }
  std::unique_ptr<curl_slist, ListDeleter> headers(raw);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

  if (hop.sendsBody) {
    static const char kNothing[] = "";
    const char* data = request.body.empty() ? kNothing
                                            : reinterpret_cast<const char*>(request.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, data);
  }
  if (hop.verb != "GET" && !(hop.verb == "POST" && hop.sendsBody))
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, hop.verb.c_str());

  HopEnd out;
  HeaderSink headerSink{&out.headers, hop.verb == "HEAD"};
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, CollectHeaders);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &headerSink);
  BodySink sink{body, request.bodyLimit, e};
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);

  out.end = curl::RunTransfer(e);
  if (headerSink.ended) out.end.code = CURLE_OK;
  out.overLimit = sink.overLimit;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &out.status);
  if (IsFollowedRedirect(static_cast<int>(out.status)))
    out.location = ResolveLocation(hop.url, LocationOf(out.headers.block));
  return out;
}

}  // namespace

TransportResult PerformRequest(const TransportRequest& request) {
  TransportResult result;
  // No host name: InternetConnectA gives no connection handle either.
  if (request.host.empty()) return result;
  std::unique_ptr<CURL, EasyDeleter> easy(curl::NewEasy());
  if (!easy) return result;  // the handles cannot be opened
  result.opened = true;

  const bool https = (request.flags & kFlagSecure) != 0;
  if (!PlainHost(request.host) || request.port < 0 || request.port > 65535) {
    result.rawHeaders = HeaderQueryResult({}, false);  // as a send that fails
    return result;
  }
  Text origin = https ? "https://" : "http://";
  origin += request.host;
  const long defaultPort = https ? 443 : 80;
  if (request.port != 0 && request.port != defaultPort) {
    origin += ':';
    origin += std::to_string(request.port);
  }
  Text object = EscapeSpaces(request.objectName);
  if (object.empty() || object[0] != '/') object = "/" + object;

  Hop hop;
  hop.url = origin + object;
  hop.https = https;
  // To a proxy an http request names the whole URL.
  hop.target = request.viaProxy && !https && !ProxyFor(request.proxyList, false).empty() ? hop.url : object;
  hop.verb = request.verb;
  hop.sendsBody = request.sendsBody;
  hop.headers = request.headers;
  Text firstHost = request.host;
  for (char& c : firstHost)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const long firstPort = request.port != 0 ? request.port : defaultPort;
  const bool follow = (request.flags & kFlagNoAutoRedirect) == 0;

  for (int redirects = 0;; ++redirects) {
    result.body.clear();  // a redirect's own body is not wanted
    HopEnd end = RunHop(easy.get(), request, hop, &result.body);
    result.rawHeaders = HeaderQueryResult(end.headers.block, end.headers.any);
    if (end.end.stopped || end.end.idle || end.overLimit) {
      result.abandoned = true;
      break;
    }
    if (!follow || !IsFollowedRedirect(static_cast<int>(end.status)) || end.location.empty()) break;
    // Too many, or not to http or https: the redirect itself is the answer,
    // without its body.
    UrlScheme scheme = SchemeOf(end.location);
    if (redirects >= kMaxRedirects || (scheme != UrlScheme::kHttp && scheme != UrlScheme::kHttps)) {
      result.body.clear();
      break;
    }
    Text host;
    long port = 0;
    if (!HostAndPort(end.location, &host, &port) || host != firstHost || port != firstPort)
      hop.headers = WithoutCredentials(hop.headers);  // they are meant for the first host only
    // 301, 302 and 303 go on as a GET without a body, but for GET and HEAD.
    if (end.status != 307 && end.status != 308 && hop.verb != "GET" && hop.verb != "HEAD") {
      hop.verb = "GET";
      hop.sendsBody = false;
    }
    hop.url = end.location;  // as curl resolved and encoded it
    hop.target.clear();
    hop.https = scheme == UrlScheme::kHttps;
    easy.reset(curl::NewEasy());
    if (!easy) {
      result.rawHeaders = HeaderQueryResult({}, false);
      break;
    }
  }
  if (result.abandoned) {
    result.body.clear();
    result.body.shrink_to_fit();
  }
  return result;
}

}  // namespace kestrin
