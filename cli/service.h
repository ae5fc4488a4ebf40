// The command line's view of the running background service: the service file
// it leaves in the device directory, and calls to its local HTTP API.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "core/secret.h"

namespace brimlo::service {

// service.json, as far as its clients read it.
struct ServiceFile {
  uint32_t pid = 0;    // the service's process id
  uint16_t port = 0;   // its local web server on 127.0.0.1
  SecretString token;  // the X-Brimlo-Token its API requires

  static Result<ServiceFile> from_json(const json::Value& v);
};

// Nothing when the file is missing, unreadable or malformed.
std::optional<ServiceFile> read_service_file(const std::filesystem::path& device_dir);

// One request to the local API over plain HTTP; `secs` bounds each wait for
// the answer. Returns the answer's body for a 2xx status.
Result<std::string> http_call_within(std::string_view method, std::string_view url,
                                     std::string_view token, std::string_view body, uint64_t secs);

}  // namespace brimlo::service
