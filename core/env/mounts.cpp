#include "core/env/mounts.h"

#include <algorithm>
#include <iterator>

#include "core/env/files.h"

namespace brimlo::env {
namespace {

std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' &&
        s[i + 3] <= '7') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

std::vector<Mount> parse_mountinfo(std::string_view text) {
  std::vector<Mount> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    auto f = fields(line);
    // id parent major:minor root mount-point options [optional...] - type source super-options
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (f.size() < 5 || dash + 2 >= f.size()) continue;
    out.push_back(Mount{unescape(f[4]), unescape(f[dash + 1]), unescape(f[dash + 2])});
  }
  return out;
}

std::vector<Mount> mounts() {
  auto text = read_file("/proc/self/mountinfo");
  if (!text.ok()) return {};
  return parse_mountinfo(*text);
}

const Mount* mount_of(const std::vector<Mount>& table, const std::filesystem::path& path) {
  const Mount* best = nullptr;
  size_t best_len = 0;
  for (const auto& m : table) {
    auto [end, _] = std::mismatch(m.mount_point.begin(), m.mount_point.end(), path.begin(), path.end());
    if (end != m.mount_point.end()) continue;
    size_t len = static_cast<size_t>(std::distance(m.mount_point.begin(), m.mount_point.end()));
    if (!best || len >= best_len) {
      best = &m;
      best_len = len;
    }
  }
  return best;
}

}  // namespace brimlo::env
