#include "core/membership3/epochs_json.h"

#include <array>

namespace brimlo::membership3 {

namespace {

constexpr std::array<std::string_view, 5> kCutFields{"kind", "scope", "epoch", "recipient", "seq"};

json::Value id_json(const Id16& id) {
  json::Value v = json::Value::array();
  for (uint8_t b : id) v.push_back(b);
  return v;
}

Result<Id16> id_from_json(const json::Value& v) {
  std::vector<uint8_t> bytes;
  BRIMLO_TRY(json::read_into(v, bytes));
  if (bytes.size() != 16)
    return Error(fmt::format("invalid length {}, expected an array of length 16", bytes.size()),
                 ErrorKind::InvalidData);
  Id16 id;
  std::copy(bytes.begin(), bytes.end(), id.begin());
  return id;
}

json::Value cut_json(const StreamCut& c) {
  json::Value v = json::Value::object();
  v["kind"] = c.kind;
  v["scope"] = id_json(c.scope);
  v["epoch"] = c.epoch;
  v["recipient"] = id_json(c.recipient);
  v["seq"] = c.seq;
  return v;
}

Result<StreamCut> cut_from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct StreamCut", kCutFields));
  StreamCut c;
  BRIMLO_TRY(f.req("kind", c.kind));
  const json::Value* scope = BRIMLO_TRY(f.required("scope"));
  c.scope = BRIMLO_TRY(id_from_json(*scope));
  BRIMLO_TRY(f.req("epoch", c.epoch));
  const json::Value* recipient = BRIMLO_TRY(f.required("recipient"));
  c.recipient = BRIMLO_TRY(id_from_json(*recipient));
  BRIMLO_TRY(f.req("seq", c.seq));
  return c;
}

}  // namespace

json::Value cuts_to_json(const std::optional<DeviceCuts>& cuts) {
  if (!cuts) return nullptr;
  json::Value out = json::Value::array();
  for (const auto& [device, list] : *cuts) {
    json::Value cut_list = json::Value::array();
    for (const auto& c : list) cut_list.push_back(cut_json(c));
    out.push_back(json::Value::array({id_json(device), std::move(cut_list)}));
  }
  return out;
}

Result<std::optional<DeviceCuts>> cuts_from_json(const json::Value& v) {
  if (v.is_null()) return std::optional<DeviceCuts>();
  if (!v.is_array()) return json::invalid_type(v, "a sequence");
  DeviceCuts out;
  for (const auto& pair : v) {
    if (!pair.is_array()) return json::invalid_type(pair, "a tuple of size 2");
    if (pair.size() != 2)
      return Error(fmt::format("invalid length {}, expected a tuple of size 2", pair.size()), ErrorKind::InvalidData);
    Id16 device = BRIMLO_TRY(id_from_json(pair[0]));
    if (!pair[1].is_array()) return json::invalid_type(pair[1], "a sequence");
    std::vector<StreamCut> list;
    for (const auto& c : pair[1]) list.push_back(BRIMLO_TRY(cut_from_json(c)));
    out.emplace_back(device, std::move(list));
  }
  return std::optional<DeviceCuts>(std::move(out));
}

}  // namespace brimlo::membership3
