// `Id`: the identifier of vaults, devices, folders, storages, packs, objects and
// records, held as its hexadecimal text. Compared, ordered and hashed by the text.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json_fwd.hpp>

#include "core/error.h"

namespace brimlo {

class Id {
 public:
  Id() = default;
  // Parses user, peer or file text: trims white space, 1 to 64 bytes of hex, stored lower-case.
  static Result<Id> from_hex(std::string_view text);
  // 16 fresh random bytes, 32 lower-case digits.
  static Id random();
  // Takes the text unchecked, as JSON readers do.
  static Id from_text_unchecked(std::string text) { Id id; id.text_ = std::move(text); return id; }

  const std::string& str() const { return text_; }
  std::string_view short_form() const { return std::string_view(text_).substr(0, 8); }
  std::string debug() const { return "Id(" + text_ + ")"; }
  bool empty() const { return text_.empty(); }

  friend bool operator==(const Id& a, const Id& b) = default;
  friend std::strong_ordering operator<=>(const Id& a, const Id& b) { return a.text_ <=> b.text_; }

 private:
  std::string text_;
};

bool contains(const std::vector<Id>& list, const Id& id);

// The fetch planner's order: ids with a value first, largest value first, ties and
// value-less ids in ascending id order.
std::vector<Id> fetch_order(std::vector<std::pair<Id, std::optional<int64_t>>> ids);
// "chunks/{}/{}": the first two characters of the id, then the id.
std::string chunk_path(const Id& id);

void to_json(nlohmann::json& j, const Id& id);
void from_json(const nlohmann::json& j, Id& id);
void to_json(nlohmann::ordered_json& j, const Id& id);
void from_json(const nlohmann::ordered_json& j, Id& id);

}  // namespace brimlo

template <>
struct std::hash<brimlo::Id> {
  size_t operator()(const brimlo::Id& id) const noexcept { return std::hash<std::string>()(id.str()); }
};

// Display writes the text exactly; width, fill and precision are ignored.
template <>
struct fmt::formatter<brimlo::Id> {
  constexpr auto parse(format_parse_context& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    return it;
  }
  template <typename Ctx>
  auto format(const brimlo::Id& id, Ctx& ctx) const {
    return fmt::format_to(ctx.out(), "{}", id.str());
  }
};
