#include "core/membership3/devices.h"

#include "core/kem.h"
#include "core/record/signer.h"

namespace brimlo::membership3 {

namespace {

Error invalid(std::string text) { return Error(std::move(text), ErrorKind::InvalidData); }

void shorten_text(std::string& s, size_t max) {
  if (s.size() <= max) return;
  size_t n = max;
  while (n > 0 && (static_cast<uint8_t>(s[n]) & 0xC0) == 0x80) --n;  // not inside a character
  s.resize(n);
}

}  // namespace

Id16 device_id(const crypto::VerifyingKey& key) { return record::device_id_of(key.to_bytes()); }

void DeviceDetails::encode(compact::Writer& w) const {
  for (const auto* s : {&os, &os_version, &model, &arch, &app_version, &platform}) w.text(*s);
  w.i64(updated_utc);
  w.option(last_sync_utc.has_value());
  if (last_sync_utc) w.i64(*last_sync_utc);
}

Result<DeviceDetails> DeviceDetails::decode(compact::Reader& r) {
  DeviceDetails d;
  for (auto* s : {&d.os, &d.os_version, &d.model, &d.arch, &d.app_version, &d.platform}) *s = BRIMLO_TRY(r.text());
  d.updated_utc = BRIMLO_TRY(r.i64());
  if (BRIMLO_TRY(r.option())) d.last_sync_utc = BRIMLO_TRY(r.i64());
  return d;
}

Status DeviceDetails::check() const {
  for (const auto* s : {&os, &os_version, &model, &arch, &app_version, &platform}) {
    if (s->size() > kMaxDetailText) return invalid(fmt::format("a device detail longer than {} bytes", kMaxDetailText));
  }
  return {};
}

void DeviceDetails::shorten() {
  for (auto* s : {&os, &os_version, &model, &arch, &app_version, &platform}) shorten_text(*s, kMaxDetailText);
}

void DeviceRecord::encode(compact::Writer& w) const {
  encode_id(w, device);
  w.text(name);
  w.bytes(signing_key);
  w.bytes(kem_public);
  stamp.encode(w);
  w.option(details.has_value());
  if (details) details->encode(w);
}

Result<DeviceRecord> DeviceRecord::decode(compact::Reader& r) {
  DeviceRecord b;
  b.device = BRIMLO_TRY(decode_id(r));
  b.name = BRIMLO_TRY(r.text());
  b.signing_key = BRIMLO_TRY(r.bytes());
  b.kem_public = BRIMLO_TRY(r.bytes());
  b.stamp = BRIMLO_TRY(Stamp::decode(r));
  if (BRIMLO_TRY(r.option())) b.details = BRIMLO_TRY(DeviceDetails::decode(r));
  return b;
}

Status DeviceRecord::check(const record::RecordHeader& h) const {
  if (device != h.device || device != record::device_id_of(signing_key))
    return invalid("the device id is not the hash of its signing key");
  if (h.scope != record::kZeroId) return invalid("a device record is vault-wide");
  if (name.size() > kMaxDeviceName) return invalid("device name longer than 128 bytes");
  auto key = crypto::VerifyingKey::from_bytes(signing_key);
  if (!key.ok()) return invalid(key.error().message());
  if (!key->has_ml_dsa()) return invalid("the signing key is not Ed25519 + ML-DSA-65");
  if (auto kem = kem::EncapsKey::from_bytes(kem_public); !kem.ok()) return invalid(kem.error().message());
  if (stamp.device != device) return invalid("the stamp names another device");
  if (details) BRIMLO_TRY(details->check());
  return {};
}

void DeviceRegistry::insert(DeviceRecord record, uint32_t epoch) {
  const Id16 id = record.device;
  devices.insert_or_assign(id, std::make_pair(std::move(record), epoch));
}

Result<DeviceRegistry> DeviceRegistry::read(StorageList storages, const Id16& vault, const record::RecordKeys& keys,
                                            RecordsRefused& tally) {
  const SelfSigned trust;
  auto records = BRIMLO_TRY(read_where<DeviceRecord>(storages, vault, "vault/devices/", keys, trust, tally));
  DeviceRegistry out;
  for (auto& r : records) {
    if (r.header.key.type != record::KeyId::Type::Registry) continue;
    const uint32_t epoch = r.header.key.n;
    auto it = out.devices.find(r.body.device);
    if (it != out.devices.end()) {
      const auto& [kept, kept_epoch] = it->second;
      const bool newer = r.body.stamp > kept.stamp || (r.body.stamp == kept.stamp && epoch > kept_epoch);
      if (!newer) continue;
    }
    out.insert(std::move(r.body), epoch);
  }
  return out;
}

}  // namespace brimlo::membership3
