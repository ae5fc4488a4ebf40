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

// Whether the error's chain holds a refused connection (nothing listens).
bool refused(const Error& e);

// A service that answers for the device directory: its file and its summary
// (or {"running": true, "busy": …} when it is alive but too busy to answer).
struct Running {
  ServiceFile file;
  json::Value summary;
};
std::optional<Running> status(const std::filesystem::path& device_dir);

// Hands the passphrase to a running service whose vault is locked; true only
// when that unlocked it. Never fails.
bool unlock_running(const std::filesystem::path& device_dir, std::string_view passphrase);

// Asks a running service to quit; whether one was running.
Result<bool> stop(const std::filesystem::path& device_dir);

// The user turned background sync off ("service-off" in the device directory).
bool opted_out(const std::filesystem::path& device_dir);
// Whether the login item that starts the service is installed.
bool login_service_installed();
// Installs the login item that runs the service; a text for the user.
Result<std::string> install(const std::filesystem::path& device_dir, uint64_t interval_secs);

}  // namespace brimlo::service
