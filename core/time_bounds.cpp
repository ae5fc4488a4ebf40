// changes::parse_since: "7d", "1700000000", "2024-01-05T10:30Z" into seconds since 1970.
#include <optional>
#include <string>
#include <vector>

#include "core/changes.h"
#include "core/hex.h"

namespace brimlo::changes {
namespace {

// An optional sign, then ASCII digits only, within the signed 64-bit range.
std::optional<int64_t> decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate negatively so INT64_MIN parses.
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_sub_overflow(v, c - '0', &v)) return std::nullopt;
  }
  if (!neg) {
    if (v == INT64_MIN) return std::nullopt;
    v = -v;
  }
  return v;
}

std::vector<int64_t> counting_pieces(std::string_view s, char sep) {
  std::vector<int64_t> out;
  size_t start = 0;
  for (;;) {
    size_t end = s.find(sep, start);
    auto piece = s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (auto v = decimal(piece)) out.push_back(*v);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian), or nothing on overflow.
std::optional<int64_t> days_from_civil(int64_t y, int64_t m, int64_t d) {
  // Keep the year where the arithmetic below cannot overflow.
  if (y < -(int64_t{1} << 50) || y > (int64_t{1} << 50)) return std::nullopt;
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

constexpr const char* kUsage = "give the date as YYYY-MM-DD[THH:MM], seconds since 1970, or an age such as 7d";

}  // namespace

Result<int64_t> parse_since(std::string_view text, int64_t now) {
  std::string_view t = hex::trim(text);
  auto not_a_date = [&] { return Error::fmt("{} is not a date", t); };
  if (!t.empty()) {
    char unit = t.back();
    if (unit == 'd' || unit == 'h' || unit == 'm') {
      if (auto n = decimal(t.substr(0, t.size() - 1))) {
        int64_t per = unit == 'd' ? 86400 : unit == 'h' ? 3600 : 60, back, out;
        if (__builtin_mul_overflow(*n, per, &back) || __builtin_sub_overflow(now, back, &out)) return not_a_date();
        return out;
      }
    }
    if (auto n = decimal(t)) return *n;
  }
  size_t split = t.find_first_of("T ");
  std::string_view date = split == std::string_view::npos ? t : t.substr(0, split);
  auto ymd = counting_pieces(date, '-');
  if (ymd.size() != 3) return Error(kUsage);
  if (ymd[1] < 1 || ymd[1] > 12 || ymd[2] < 1 || ymd[2] > 31) return not_a_date();
  auto days = days_from_civil(ymd[0], ymd[1], ymd[2]);
  int64_t result;
  if (!days || __builtin_mul_overflow(*days, 86400, &result)) return not_a_date();
  if (split != std::string_view::npos) {
    std::string_view time = t.substr(split + 1);
    while (!time.empty() && time.back() == 'Z') time.remove_suffix(1);
    auto hms = counting_pieces(time, ':');
    const int64_t scale[3] = {3600, 60, 1};
    for (size_t i = 0; i < hms.size() && i < 3; ++i) {
      int64_t add;
      if (__builtin_mul_overflow(hms[i], scale[i], &add) || __builtin_add_overflow(result, add, &result))
        return not_a_date();
    }
  }
  return result;
}

}  // namespace brimlo::changes
