#include "core/parverify.h"

#include <charconv>
#include <limits>

#include "core/quoted.h"

namespace brimlo {
namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

}  // namespace

Result<Parallelism> Parallelism::from_str(std::string_view text) {
  std::string_view t = trim(text);
  if (t.empty() || t == "auto") return automatic();
  if (t == "0" || t == "1" || t == "sequential") return sequential();
  std::string_view digits = t.starts_with('+') ? t.substr(1) : t;
  uint32_t n = 0;
  bool all_digits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (all_digits) {
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec == std::errc() && end == digits.data() + digits.size()) return readers(n);
  }
  return Error::fmt("{}: use auto, sequential or a number of readers", quoted(t));
}

json::Value Parallelism::to_json() const {
  switch (kind_) {
    case Kind::Auto: return "auto";
    case Kind::Sequential: return "sequential";
    case Kind::Readers: break;
  }
  return count_;
}

Result<Parallelism> Parallelism::from_json(const json::Value& v) {
  if (v.is_number_unsigned() && v.get<uint64_t>() <= std::numeric_limits<uint32_t>::max())
    return readers(static_cast<uint32_t>(v.get<uint64_t>()));
  if (v.is_string()) return from_str(v.get_ref<const std::string&>());
  return Error("data did not match any variant of untagged enum Raw", ErrorKind::InvalidData);
}

}  // namespace brimlo
