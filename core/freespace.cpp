#include "core/freespace.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <map>
#include <mutex>

#include "core/env/disk_space.h"
#include "core/hex.h"

namespace brimlo {
namespace {

// Trimmed, spaces deleted, ASCII letters lower-cased.
std::string squeeze(std::string_view text) {
  std::string out;
  for (char c : hex::trim(text)) {
    if (c == ' ') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

// A decimal number in the standard notation, commas taken as decimal points.
std::optional<double> read_number(std::string text) {
  for (char& c : text)
    if (c == ',') c = '.';
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return neg ? -v : v;
}

uint64_t round_clamped(double v) {
  double r = std::round(v);
  if (!(r > 0)) return 0;
  if (r >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(r);
}

}  // namespace

Result<MinFree> MinFree::parse(std::string_view text) {
  std::string s = squeeze(text);
  if (s.empty()) return Error("empty minimum free space");
  if (s.back() == '%') {
    auto v = read_number(s.substr(0, s.size() - 1));
    if (!v) return Error::fmt("not a percentage: {}", text);
    if (std::isnan(*v) || *v < 0 || *v > 50)
      return Error::fmt("the minimum free space must be between 0 % and 50 %, not {}", text);
    return percent(static_cast<uint32_t>(std::round(*v * 100)));
  }
  size_t n = 0;
  while (n < s.size() && ((s[n] >= '0' && s[n] <= '9') || s[n] == ',' || s[n] == '.')) ++n;
  auto v = read_number(s.substr(0, n));
  if (!v) return Error::fmt("not an amount of space: {} (use e.g. 5% or 10GB)", text);
  static const std::map<std::string, double, std::less<>> kUnits{
      {"", 1},       {"b", 1},       {"k", 1e3},        {"kb", 1e3},           {"m", 1e6},
      {"mb", 1e6},   {"g", 1e9},     {"gb", 1e9},       {"t", 1e12},           {"tb", 1e12},
      {"kib", 1024}, {"mib", 1048576}, {"gib", 1073741824}, {"tib", 1099511627776.0}};
  auto unit = kUnits.find(std::string_view(s).substr(n));
  if (unit == kUnits.end()) return Error::fmt("unknown unit in {} (use %, MB, GB, TB, MiB, GiB or TiB)", text);
  return bytes(round_clamped(*v * unit->second));
}

std::string MinFree::setting() const {
  if (auto* p = std::get_if<Percent>(&v_)) {
    if (p->hundredths % 100 == 0) return fmt::format("{}%", p->hundredths / 100);
    return fmt::format("{}%", p->hundredths / 100.0);
  }
  return fmt::format("{}", std::get<Bytes>(v_).bytes);
}

std::string MinFree::describe() const {
  if (std::holds_alternative<Percent>(v_)) {
    std::string s = setting();
    s.pop_back();
    return s + " %";
  }
  return freespace::human_bytes(std::get<Bytes>(v_).bytes);
}

uint64_t MinFree::limit(uint64_t total) const {
  if (auto* p = std::get_if<Percent>(&v_))
    return static_cast<uint64_t>(static_cast<unsigned __int128>(total) * p->hundredths / 10000);
  return std::get<Bytes>(v_).bytes;
}

json::Value MinFree::to_json() const { return setting(); }

Result<MinFree> MinFree::from_json(const json::Value& v) {
  if (v.is_string()) return parse(v.get<std::string>());
  if (v.is_number_unsigned()) return bytes(v.get<uint64_t>());
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return bytes(static_cast<uint64_t>(v.get<int64_t>()));
  return Error("data did not match any variant of untagged enum Raw");
}

Status read_into(const json::Value& v, MinFree& out) {
  out = BRIMLO_TRY(MinFree::from_json(v));
  return {};
}

namespace freespace {
namespace {

struct Short {
  LowSpace record;
  MinFree min;
};
std::mutex g_short_mu;
std::map<std::string, Short> g_short;

// The nearest existing ancestor of `path` (following links) and its file system's space.
std::optional<env::DiskSpace> measure(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  struct stat st {};
  while (::stat(p.c_str(), &st) != 0) {
    if (!p.has_relative_path() || p.parent_path() == p || p.parent_path().empty()) return std::nullopt;
    p = p.parent_path();
  }
  return env::disk_space(p);
}

std::string free_phrase(uint64_t free, uint64_t total, const MinFree& min) {
  if (std::holds_alternative<MinFree::Bytes>(min.value())) return human_bytes(free) + " free";
  if (total == 0) return "0 % free";
  double share = static_cast<double>(free) * 100.0 / static_cast<double>(total);
  if (share == 0 || share >= 1) return fmt::format("{} % free", static_cast<uint64_t>(std::floor(share)));
  return fmt::format("{:.1f} % free", share);
}

}  // namespace

Place Place::storage(std::string_view name) {
  return Place{fmt::format("storage:{}", name), fmt::format("storage {}", name), "uploads"};
}

Place Place::folder(std::string_view name) {
  return Place{fmt::format("folder:{}", name), fmt::format("folder {}", name), "downloads"};
}

LowSpace LowSpace::make(Place place, std::filesystem::path path, uint64_t free, uint64_t total, const MinFree& min,
                        uint64_t needed) {
  LowSpace r;
  r.limit = min.limit(total);
  std::string phrase = free_phrase(free, total, min);
  if (needed != 0 && free >= r.limit)
    r.text = fmt::format("disk of {} has {}; {} more would leave less than the {} limit; {} paused", place.label,
                         phrase, human_bytes(needed), min.describe(), place.stops);
  else
    r.text = fmt::format("disk of {} has {}, below the {} limit; {} paused", place.label, phrase, min.describe(),
                         place.stops);
  r.place = std::move(place);
  r.path = std::move(path);
  r.free = free;
  r.total = total;
  r.min_free = min.setting();
  r.needed = needed;
  return r;
}

Status check(const Place& place, const std::filesystem::path& path, const MinFree& min, uint64_t needed) {
  auto space = measure(path);
  if (!space) return {};
  uint64_t left = needed > space->free ? 0 : space->free - needed;
  if (left < min.limit(space->total)) {
    LowSpace record = LowSpace::make(place, path, space->free, space->total, min, needed);
    std::string text = record.text;
    {
      std::lock_guard lock(g_short_mu);
      g_short.insert_or_assign(place.key, Short{std::move(record), min});
    }
    return Error(std::move(text), ErrorKind::LowSpace);
  }
  std::lock_guard lock(g_short_mu);
  g_short.erase(place.key);
  return {};
}

void forget(const Place& place) {
  std::lock_guard lock(g_short_mu);
  g_short.erase(place.key);
}

std::vector<LowSpace> short_places() {
  std::lock_guard lock(g_short_mu);
  std::vector<LowSpace> out;
  for (const auto& [key, entry] : g_short) out.push_back(entry.record);
  return out;
}

std::string human_bytes(uint64_t n) {
  if (n < 1000) return fmt::format("{} B", n);
  static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB"};
  double v = static_cast<double>(n) / 1000.0;
  int unit = 0;
  while (v >= 1000.0 && unit < 3) {
    v /= 1000.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", v, kUnits[unit]);
}

}  // namespace freespace
}  // namespace brimlo
