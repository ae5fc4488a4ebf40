#include "cli/args/values.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "cli/args/parse.h"
#include "core/json.h"
#include "core/numbers.h"

namespace brimlo::cli::args {

namespace {

// An error message, or nothing when `out` was filled.
using Read = std::optional<std::string>;

Read set(Value& out, ValueType type, std::variant<std::string, bool, uint64_t, int64_t, double> v) {
  out.type = type;
  out.v = std::move(v);
  return std::nullopt;
}

std::string invalid(std::string_view raw, const Arg& a, std::string_view reason) {
  return fmt::format("invalid value '{}' for '{}': {}", raw, arg_display(a), reason);
}

std::string invalid_word(std::string_view raw, const Arg& a, const std::vector<std::string>& words) {
  return fmt::format("invalid value '{}' for '{}'\n  [possible values: {}]", raw, arg_display(a), fmt::join(words, ", "));
}

// Signed reading held to a range: u8, u16, u32 and i64.
Read read_ranged(const Arg& a, std::string_view raw, int64_t lo, int64_t hi, Value& out) {
  std::string_view digits = raw;
  bool negative = digits.starts_with('-');
  if (negative) digits.remove_prefix(1);
  constexpr uint64_t kMaxPos = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // A minus sign followed by a plus sign is no number.
  if (negative && digits.starts_with('+')) return invalid(raw, a, "invalid digit found in string");
  auto mag = numbers::parse_unsigned(digits, negative ? kMaxPos + 1 : kMaxPos);
  if (!mag.ok()) {
    bool too_large = mag.error().message() == "number too large to fit in target type";
    return invalid(raw, a, negative && too_large ? "number too small to fit in target type" : mag.error().message());
  }
  int64_t n = negative ? static_cast<int64_t>(0 - mag.value()) : static_cast<int64_t>(mag.value());
  if (n < lo || n > hi) return invalid(raw, a, fmt::format("{} is not in {}..={}", n, lo, hi));
  if (a.type == ValueType::I64) return set(out, a.type, n);
  return set(out, a.type, static_cast<uint64_t>(n));
}

Read read_unsigned(const Arg& a, std::string_view raw, Value& out) {
  uint64_t max = a.type == ValueType::Size ? std::numeric_limits<size_t>::max() : std::numeric_limits<uint64_t>::max();
  auto n = numbers::parse_unsigned(raw, max);
  if (!n.ok()) return invalid(raw, a, n.error().message());
  return set(out, a.type, n.value());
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
