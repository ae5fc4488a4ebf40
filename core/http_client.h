// The one HTTP client: a single request and its whole answer, with time limits
// and a cap on the answer's size. The request carries only the headers the
// caller gives (plus Host and Content-Length); no proxy from the environment is
// used and redirects are not followed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace brimlo::http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;  // http:// or https://
  std::vector<Header> headers;
  std::string body;
  std::chrono::milliseconds connect_timeout{10000};
  // Longest wait for the next bytes once connected; 0: no limit.
  std::chrono::milliseconds read_timeout{0};
  // Longest time for the whole exchange; 0: no limit.
  std::chrono::milliseconds total_timeout{0};
  // A longer answer body fails with ErrorKind::TooLarge.
  size_t max_response = size_t{16} << 20;
};

struct Response {
  uint16_t status = 0;
  std::vector<Header> headers;  // as received, in order
  std::string body;

  // The first header of that name, compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
};

// Failures: connection, send and receive errors carry the system's error
// (ErrorKind::Io); an answer that is not HTTP is "bad response"
// (ErrorKind::InvalidData).
Result<Response> send(const Request& req);

}  // namespace brimlo::http
