#include "cli/device_name.h"

#include <fstream>
#include <sstream>
#include <string_view>

#include "core/env/process.h"
#include "core/hex.h"
#include "core/json.h"
#include "core/storage.h"

namespace brimlo::device_name {

std::string choose_device_name(const std::optional<std::string>& computer_name,
                               const std::optional<std::string>& hostname_file) {
  if (computer_name) {
    std::string name(hex::trim(storage::lossy_utf8(*computer_name)));
    if (!name.empty() && name.find('.') == std::string::npos) return name;
  }
  if (hostname_file && json::valid_utf8(*hostname_file)) {
    std::string_view host = hex::trim(*hostname_file);
    host = host.substr(0, host.find('.'));
    if (!host.empty()) return std::string(host);
  }
  return "this-device";
}

std::string default_device_name() {
  std::optional<std::string> computer_name;
  env::Command cmd;
  cmd.program = "scutil";
  cmd.args = {"--get", "ComputerName"};
  cmd.discard_stderr = true;
  if (auto out = env::run(cmd); out.ok() && out.value().success()) computer_name = std::move(out.value().out);
  std::optional<std::string> hostname;
  if (std::ifstream in("/proc/sys/kernel/hostname", std::ios::binary); in) {
    std::ostringstream text;
    text << in.rdbuf();
    hostname = text.str();
  }
  return choose_device_name(computer_name, hostname);
}

}  // namespace brimlo::device_name
