#include "core/ids.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/env/random.h"
#include "core/hex.h"

namespace brimlo {

Result<Id> Id::from_hex(std::string_view text) {
  std::string_view t = hex::trim(text);
  auto bytes = BRIMLO_TRY(hex::decode(t));
  if (bytes.empty() || bytes.size() > 64)
    return Error::fmt("an identifier has 1 to 64 bytes, not {}", bytes.size());
  Id id;
  id.text_ = hex::encode(bytes);
  return id;
}

Id Id::random() {
  uint8_t b[16];
  env::fill_random(b);
  Id id;
  id.text_ = hex::encode(b);
  return id;
}

bool contains(const std::vector<Id>& list, const Id& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

std::vector<Id> fetch_order(std::vector<std::pair<Id, std::optional<int64_t>>> ids) {
  std::sort(ids.begin(), ids.end(), [](const auto& a, const auto& b) {
    // None sorts after every value; larger values first; then ascending id.
    if (a.second.has_value() != b.second.has_value()) return a.second.has_value();
    if (a.second && *a.second != *b.second) return *a.second > *b.second;
    return a.first < b.first;
  });
  std::vector<Id> out;
  out.reserve(ids.size());
  for (auto& p : ids) out.push_back(std::move(p.first));
  return out;
}

std::string chunk_path(const Id& id) {
  return fmt::format("chunks/{}/{}", id.str().substr(0, 2), id.str());
}

namespace {
template <typename J>
void id_from(const J& j, Id& id) {
  if (!j.is_string())
    throw nlohmann::detail::type_error::create(302, std::string("invalid type: ") + j.type_name() +
                                                        ", expected a string", &j);
  id = Id::from_text_unchecked(j.template get<std::string>());
}
}  // namespace

void to_json(nlohmann::json& j, const Id& id) { j = id.str(); }
void from_json(const nlohmann::json& j, Id& id) { id_from(j, id); }
void to_json(nlohmann::ordered_json& j, const Id& id) { j = id.str(); }
void from_json(const nlohmann::ordered_json& j, Id& id) { id_from(j, id); }

}  // namespace brimlo
