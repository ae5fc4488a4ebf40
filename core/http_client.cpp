#include "core/http_client.h"

#include <curl/curl.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <strings.h>

#include <fmt/format.h>

namespace brimlo::http {
namespace {

struct Sink {
  size_t cap;
  bool over = false;
  Response resp;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  size_t len = size * n;
  if (s->resp.body.size() + len > s->cap) {
    s->over = true;
    return 0;  // aborts the transfer
  }
  s->resp.body.append(data, len);
  return len;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    s->resp.headers.clear();  // a new head (after an interim answer)
    return len;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  s->resp.headers.push_back(Header{std::string(line.substr(0, colon)), std::string(value)});
  return len;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool has_header(const std::vector<Header>& hs, std::string_view name) {
  for (const auto& h : hs)
    if (same_name(h.name, name)) return true;
  return false;
}

bool clean(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Slist = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

Error failure(CURL* h, CURLcode rc, const Sink& sink) {
  if (sink.over)
    return Error(fmt::format("response larger than {} bytes", sink.cap), ErrorKind::TooLarge);
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return Error::os(ETIMEDOUT);
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_PARTIAL_FILE:
      return Error("bad response", ErrorKind::InvalidData);
    default:
      break;
  }
  long os = 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os);
  if (os != 0) return Error::os(static_cast<int>(os));
  return Error(curl_easy_strerror(rc), ErrorKind::Io);
}

}  // namespace

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& h : headers)
    if (same_name(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

Result<Response> send(const Request& req) {
  for (const auto& h : req.headers)
    if (h.name.empty() || !clean(h.name) || !clean(h.value) || h.name.find(':') != std::string::npos)
      return Error(fmt::format("invalid header `{}`", h.name));
  if (!clean(req.method) || req.method.empty()) return Error("invalid method");

  global_init();
  Easy h(curl_easy_init(), curl_easy_cleanup);
  if (!h) return Error("cannot start an HTTP request");
  CURL* c = h.get();
  Sink sink{req.max_response};

  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
  if (req.total_timeout.count() > 0)
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.total_timeout.count()));
  if (req.read_timeout.count() > 0) {
    // No byte at all for that long ends the exchange (whole seconds, rounded up).
    long secs = static_cast<long>((req.read_timeout.count() + 999) / 1000);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, secs);
  }

  if (req.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (!req.body.empty() || (req.method != "GET" && req.method != "HEAD")) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
  }

  // Only the caller's headers: blank out the ones the library would add itself.
  Slist list(nullptr, curl_slist_free_all);
  auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next) {
      (void)list.release();
      list.reset(next);
    }
    return next != nullptr;
  };
  for (const auto& hd : req.headers)
    if (!add(hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value))
      return Error("cannot start an HTTP request");
  for (const char* name : {"Accept", "Expect", "Content-Type"})
    if (!has_header(req.headers, name) && !add(std::string(name) + ":"))
      return Error("cannot start an HTTP request");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());

  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) return failure(c, rc, sink);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  sink.resp.status = static_cast<uint16_t>(status);
  return std::move(sink.resp);
}

}  // namespace brimlo::http
