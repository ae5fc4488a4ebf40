#include "cli/args/values.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "cli/args/parse.h"
#include "core/json.h"

namespace brimlo::cli::args {

namespace {

// An error message, or nothing when `out` was filled.
using Read = std::optional<std::string>;

Read set(Value& out, ValueType type, std::variant<std::string, bool, uint64_t, int64_t, double> v) {
  out.type = type;
  out.v = std::move(v);
  return std::nullopt;
}

// Decimal digits with an optional sign; the reasons are those of the usual
// integer reader.
std::variant<uint64_t, std::string> read_digits(std::string_view s, bool& negative, bool sign_minus_allowed) {
  negative = false;
  if (!s.empty() && (s[0] == '+' || (sign_minus_allowed && s[0] == '-'))) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::string("cannot parse integer from empty string");
  uint64_t n = 0;
  bool overflow = false;
  for (char c : s) {
    if (c < '0' || c > '9') return std::string("invalid digit found in string");
    if (n > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(c - '0')) / 10) overflow = true;
    else n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (overflow) return std::string(negative ? "number too small to fit in target type" : "number too large to fit in target type");
  return n;
}

std::string invalid(std::string_view raw, const Arg& a, std::string_view reason) {
  return fmt::format("invalid value '{}' for '{}': {}", raw, arg_display(a), reason);
}

std::string invalid_word(std::string_view raw, const Arg& a, const std::vector<std::string>& words) {
  return fmt::format("invalid value '{}' for '{}'\n  [possible values: {}]", raw, arg_display(a), fmt::join(words, ", "));
}

// Signed reading held to a range: u8, u16, u32 and i64.
Read read_ranged(const Arg& a, std::string_view raw, int64_t lo, int64_t hi, Value& out) {
  bool negative = false;
  auto d = read_digits(raw, negative, true);
  if (auto* reason = std::get_if<std::string>(&d)) return invalid(raw, a, *reason);
  uint64_t mag = std::get<uint64_t>(d);
  constexpr uint64_t kMaxPos = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (!negative && mag > kMaxPos) return invalid(raw, a, "number too large to fit in target type");
  if (negative && mag > kMaxPos + 1) return invalid(raw, a, "number too small to fit in target type");
  int64_t n = negative ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
  if (n < lo || n > hi) return invalid(raw, a, fmt::format("{} is not in {}..={}", n, lo, hi));
  if (a.type == ValueType::I64) return set(out, a.type, n);
  return set(out, a.type, static_cast<uint64_t>(n));
}

Read read_unsigned(const Arg& a, std::string_view raw, Value& out) {
  bool negative = false;
  auto d = read_digits(raw, negative, false);
  if (auto* reason = std::get_if<std::string>(&d)) return invalid(raw, a, *reason);
  uint64_t n = std::get<uint64_t>(d);
  if (a.type == ValueType::Size && n > std::numeric_limits<size_t>::max())
    return invalid(raw, a, "number too large to fit in target type");
  return set(out, a.type, n);
}

Read read_decimal(const Arg& a, std::string_view raw, Value& out) {
  std::string s(raw);
  bool plain = !s.empty() && s.find_first_of(" \t\n\r\f\v") == std::string::npos && !s.starts_with("0x") &&
               !s.starts_with("-0x") && !s.starts_with("+0x") && !s.starts_with("0X");
  char* end = nullptr;
  errno = 0;
  double d = plain ? std::strtod(s.c_str(), &end) : 0;
  if (!plain || end != s.c_str() + s.size()) return invalid(raw, a, "invalid float literal");
  return set(out, a.type, d);
}

Read read_bool_word(const Arg& a, std::string_view raw, Value& out) {
  std::string low(raw);
  for (auto& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view t : {"y", "yes", "t", "true", "on", "1"})
    if (low == t) return set(out, a.type, true);
  for (std::string_view f : {"n", "no", "f", "false", "off", "0"})
    if (low == f) return set(out, a.type, false);
  return invalid(raw, a, "value was not a boolean");
}

}  // namespace

Read read_value(const Arg& a, std::string_view raw, Value& out) {
  if (a.type == ValueType::Path) {
    if (raw.empty()) return fmt::format("a value is required for '{}' but none was supplied", arg_display(a));
    return set(out, a.type, std::string(raw));
  }
  if (!json::valid_utf8(raw)) return std::string("invalid UTF-8 was detected");
  switch (a.type) {
    case ValueType::Text: return set(out, a.type, std::string(raw));
    case ValueType::Word:
      for (const auto& w : a.words)
        if (w == raw) return set(out, a.type, std::string(raw));
      return invalid_word(raw, a, a.words);
    case ValueType::TrueFalse:
      if (raw == "true" || raw == "false") return set(out, a.type, raw == "true");
      return invalid_word(raw, a, {"true", "false"});
    case ValueType::BoolWord: return read_bool_word(a, raw, out);
    case ValueType::U8: return read_ranged(a, raw, 0, 255, out);
    case ValueType::U16: return read_ranged(a, raw, 0, 65535, out);
    case ValueType::U32: return read_ranged(a, raw, 0, 4294967295, out);
    case ValueType::I64:
      return read_ranged(a, raw, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), out);
    case ValueType::U64:
    case ValueType::Size: return read_unsigned(a, raw, out);
    case ValueType::Decimal: return read_decimal(a, raw, out);
    case ValueType::Flag:
    case ValueType::Path: break;
  }
  return set(out, ValueType::Flag, true);
}

}  // namespace brimlo::cli::args
