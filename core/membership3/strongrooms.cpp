#include "core/membership3/strongrooms.h"

#include <algorithm>
#include <tuple>

namespace brimlo::membership3 {

namespace {

Error invalid(std::string text) { return Error(std::move(text), ErrorKind::InvalidData); }

}  // namespace

void StrongroomRecord::encode(compact::Writer& w) const {
  encode_id(w, folder);
  w.u32(number);
  w.length(wraps.size());
  for (const auto& x : wraps) {
    for (const auto* s : {&x.method, &x.credential, &x.salt_hex, &x.wrapped_key_hex, &x.label}) w.text(*s);
    w.i64(x.added_utc);
  }
  w.text(check_hex);
  w.i64(updated_utc);
  stamp.encode(w);
  w.option(note.has_value());
  if (note) w.bytes(*note);
  w.option(converted_from.has_value());
  if (converted_from) encode_id(w, *converted_from);
  w.length(marks.size());
  for (const auto& [device, n] : marks) {
    encode_id(w, device);
    w.u64(n);
  }
  w.boolean(rekeyed);
}

Result<StrongroomRecord> StrongroomRecord::decode(compact::Reader& r) {
  StrongroomRecord b;
  b.folder = BRIMLO_TRY(decode_id(r));
  b.number = BRIMLO_TRY(r.u32());
  const uint64_t n_wraps = BRIMLO_TRY(r.length(6));
  b.wraps.reserve(n_wraps);
  for (uint64_t i = 0; i < n_wraps; ++i) {
    Wrap x;
    for (auto* s : {&x.method, &x.credential, &x.salt_hex, &x.wrapped_key_hex, &x.label}) *s = BRIMLO_TRY(r.text());
    x.added_utc = BRIMLO_TRY(r.i64());
    b.wraps.push_back(std::move(x));
  }
  b.check_hex = BRIMLO_TRY(r.text());
  b.updated_utc = BRIMLO_TRY(r.i64());
  b.stamp = BRIMLO_TRY(Stamp::decode(r));
  if (BRIMLO_TRY(r.option())) b.note = BRIMLO_TRY(r.bytes());
  if (BRIMLO_TRY(r.option())) b.converted_from = BRIMLO_TRY(decode_id(r));
  const uint64_t n_marks = BRIMLO_TRY(r.length(16 + 1));
  b.marks.reserve(n_marks);
  for (uint64_t i = 0; i < n_marks; ++i) {
    Id16 device = BRIMLO_TRY(decode_id(r));
    b.marks.emplace_back(device, BRIMLO_TRY(r.u64()));
  }
  b.rekeyed = BRIMLO_TRY(r.boolean());
  return b;
}

Status StrongroomRecord::check(const record::RecordHeader& h) const {
  if (folder != h.scope) return invalid("folder differs from the record's scope");
  if (wraps.empty() || wraps.size() > kMaxWraps) return invalid("a Strongroom needs one to 64 enrolled keys");
  if (stamp.device != h.device) return invalid("the stamp is another device's");
  if (marks.size() > kMaxMarks) return invalid("too many entries");
  const bool too_large = check_hex.size() > kMaxCheckHex || std::any_of(wraps.begin(), wraps.end(), [](const Wrap& x) {
                           return std::max({x.method.size(), x.credential.size(), x.salt_hex.size(),
                                            x.wrapped_key_hex.size(), x.label.size()}) > kMaxWrapText;
                         });
  if (too_large) return invalid("a wrap is too large");
  return {};
}

Result<strongroom::StrongroomInfo> StrongroomRecord::info() const {
  std::vector<strongroom::EnrolledKey> keys;
  for (const auto& x : wraps) {
    const auto method = BRIMLO_TRY(strongroom::method_from_name(x.method));
    keys.push_back({method, x.credential, x.salt_hex, x.wrapped_key_hex, x.label, x.added_utc});
  }
  if (keys.empty()) return Error("a Strongroom needs at least one security key");
  strongroom::StrongroomInfo out;
  const auto& first = keys.front();
  out.method = first.method;
  out.credential = first.credential;
  out.salt_hex = first.salt_hex;
  out.wrapped_key_hex = first.wrapped_key_hex;
  out.label = first.label;
  out.added_utc = first.added_utc;
  out.backups.assign(keys.begin() + 1, keys.end());
  out.updated_utc = updated_utc;
  out.check_hex = check_hex;
  return out;
}

Result<std::vector<Wrap>> StrongroomRecord::wraps_of(const strongroom::StrongroomInfo& info) {
  std::vector<Wrap> out;
  for (const auto& k : info.keys()) {
    out.push_back({std::string(strongroom::method_name(k.method)), k.credential, k.salt_hex, k.wrapped_key_hex,
                   k.label, k.added_utc});
  }
  return out;
}

Result<std::map<Id16, StrongroomRecord>> read_strongrooms(StorageList storages, const Id16& vault,
                                                          const record::RecordKeys& keys,
                                                          const record::RecordTrust& trust, RecordsRefused& tally) {
  auto records = BRIMLO_TRY(read_where<StrongroomRecord>(storages, vault, "vault/strongroom/", keys, trust, tally));
  std::map<Id16, StrongroomRecord> out;
  auto order = [](const StrongroomRecord& r) { return std::tie(r.updated_utc, r.stamp.counter, r.stamp.device); };
  for (auto& r : records) {
    auto it = out.find(r.body.folder);
    if (it == out.end()) {
      out.emplace(r.body.folder, std::move(r.body));
    } else if (order(r.body) > order(it->second)) {
      it->second = std::move(r.body);
    }
  }
  return out;
}

}  // namespace brimlo::membership3
