#include "cli/home.h"

#include <cstdlib>

namespace brimlo::cli {
namespace {

// A variable that is set and not empty.
std::optional<std::filesystem::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::filesystem::path(v);
}

}  // namespace

std::optional<std::filesystem::path> default_home() {
#ifdef __APPLE__
  if (auto h = env_path("HOME")) return *h / "Library/Application Support/Brimlo";
#else
  // XDG rules ignore a relative XDG_DATA_HOME.
  if (auto x = env_path("XDG_DATA_HOME"); x && x->is_absolute()) return *x / "brimlo";
  if (auto h = env_path("HOME")) return *h / ".local/share/brimlo";
#endif
  return std::nullopt;
}

Result<std::filesystem::path> home(const std::optional<std::filesystem::path>& given) {
  if (given) return *given;
  if (auto d = default_home()) return *d;
  return Error("HOME is not set; pass --home");
}

}  // namespace brimlo::cli
