// Path, time and size helpers.
#include <algorithm>

#include "core/env/clock.h"
#include "core/names.h"
#include "core/quoted.h"
#include "core/util.h"

namespace brimlo::util {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
bool all_hex16(std::string_view s) { return s.size() == 16 && std::all_of(s.begin(), s.end(), is_hex); }

}  // namespace

std::optional<std::string> manifest_path(const std::filesystem::path& path) {
  std::string_view text = path.native();
  if (text.starts_with('/')) return std::nullopt;
  std::string out;
  for (std::string_view part : names::components(text)) {
    if (part.empty() || part == ".") continue;
    if (part == ".." || !names::is_utf8(part)) return std::nullopt;
    if (!out.empty()) out += '/';
    out += part;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

Status check_portable_rel_path(std::string_view key) {
  BRIMLO_TRY(names::check_vault_path(key));
  for (char c : key) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || c == '\\' || c == ':')
      return Error::fmt("path contains a control character, a backslash or ':': {}", quoted(key));
  }
  for (std::string_view part : names::components(key))
    if (names::mapped_on_windows(part)) return Error::fmt("path uses a name Windows does not allow: {}", quoted(key));
  return {};
}

bool is_folder_temp_name(std::string_view name) {
  constexpr std::string_view kPrefix = ".brimlo-";
  if (!name.starts_with(kPrefix)) return false;
  name.remove_prefix(kPrefix.size());
  size_t dash = name.find('-');
  if (dash == std::string_view::npos) return false;
  std::string_view tag = name.substr(0, dash), rest = name.substr(dash + 1);
  if (tag == "scrub") return all_hex16(rest);
  if (tag != "tmp" && tag != "upload" && tag != "import") return false;
  size_t second = rest.find('-');
  if (second == std::string_view::npos) return false;
  return all_digits(rest.substr(0, second)) && all_hex16(rest.substr(second + 1));
}

int64_t now_utc() { return env::unix_now(); }

CivilDate civil_from_days(int64_t days) {
  // Howard Hinnant's days-to-civil: 400-year eras of 146097 days, years from 1 March.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{yoe + era * 400 + (m <= 2), m, d};
}

std::string format_date(int64_t secs) {
  int64_t days = secs / 86400 - (secs % 86400 < 0 ? 1 : 0);
  CivilDate c = civil_from_days(days);
  if (c.year < 0) return fmt::format("-{:04}-{:02}-{:02}", -c.year, c.month, c.day);
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

std::string human_bytes(uint64_t n) {
  if (n < 1000) return fmt::format("{} B", n);
  static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB"};
  double v = static_cast<double>(n) / 1000.0;
  size_t unit = 0;
  while (v >= 1000.0 && unit + 1 < std::size(kUnits)) {
    v /= 1000.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", v, kUnits[unit]);
}

}  // namespace brimlo::util
