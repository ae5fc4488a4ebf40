// A small HTTP/1.1 server on 127.0.0.1 for testing HTTP clients against real
// sockets. It serves one connection at a time: reads one request, hands it to
// the handler, writes the handler's bytes as they are and closes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace brimlo::testing {

struct HttpRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
};

class LoopbackHttp {
 public:
  // Returns the raw answer; `answer` builds a well-formed one.
  using Handler = std::function<std::string(const HttpRequest&)>;

  explicit LoopbackHttp(Handler handler);
  ~LoopbackHttp();
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;

  uint16_t port() const { return port_; }
  std::string url(std::string_view path) const;
  std::vector<HttpRequest> requests() const;
  size_t connections() const { return connections_.load(); }

  static std::string answer(int status, std::string_view body);

 private:
  void serve();

  Handler handler_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> connections_{0};
  mutable std::mutex mu_;
  std::vector<HttpRequest> requests_;
  std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens (bound, then closed).
uint16_t unused_loopback_port();

}  // namespace brimlo::testing
