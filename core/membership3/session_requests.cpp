#include <fmt/format.h>

#include "core/hex.h"
#include "core/labels.h"
#include "core/membership3/session.h"
#include "core/membership3/trust.h"
#include "core/share.h"

namespace brimlo::membership3 {

namespace {

constexpr std::string_view kRequests = "vault/requests/";

void add_refusals(RecordsRefused& into, const RecordsRefused& from) {
  into.names.insert(from.names.begin(), from.names.end());
  for (const auto& [name, count] : from.by_kind) into.by_kind[name] += count;
}

}  // namespace

Status Membership::request_folder(const Id16& folder, Role role) {
  RequestRecord body;
  body.device = device_id;
  auto own = devices.devices.find(device_id);
  body.name = own != devices.devices.end() ? own->second.first.name : hex::encode(device_id);
  body.kem_public = kem_key->public_key().to_bytes();
  body.role = role;
  const StreamRef stream{Kind::Request, folder, device_id, {}, {}};
  auto written =
      writer().write(ring(), stream, std::nullopt, record::KeyId::registry(vault_keys.newest_epoch()), body);
  if (!written.ok()) return std::move(written).error();
  return {};
}

Result<std::vector<PendingRequest>> Membership::list_requests(const Id16& folder) {
  std::vector<record::Record<RequestRecord>> read;
  {
    RecordsRefused tally;
    const KeyRing keys = ring();
    const Trust trust(devices, removed, &folders, &members);
    read = BRIMLO_TRY(read_all<RequestRecord>(storages, vault_id, fmt::format("{}{}/", kRequests, hex::encode(folder)),
                                              keys, trust, tally));
    add_refusals(refused, tally);
  }

  // The newest request of each device; of two with one number the first read stays.
  std::map<Id16, const record::Record<RequestRecord>*> newest;
  for (const auto& r : read) {
    if (r.header.scope != folder) continue;
    auto [it, inserted] = newest.try_emplace(r.body.device, &r);
    if (!inserted && r.header.seq > it->second->header.seq) it->second = &r;
  }

  const FolderState* state = folders.get(folder);
  std::vector<PendingRequest> out;
  for (const auto& [device, r] : newest) {
    auto d = devices.devices.find(device);
    if (d == devices.devices.end()) continue;
    const DeviceRecord& record = d->second.first;
    // A request made with other keys than the device's record holds is stale.
    if (r->body.kem_public != record.kem_public) continue;
    if (state && state->roles.contains(device)) continue;
    const std::span<const uint8_t> parts[] = {record.signing_key, record.kem_public};
    out.push_back(PendingRequest{record.name, share::fingerprint_words(labels::kDeviceFingerprint, parts), folder,
                                 device, r->body.role});
  }
  return out;
}

Result<uint64_t> Membership::read_all_requests() const {
  RecordsRefused tally;
  const KeyRing keys = ring();
  const Trust trust(devices, removed, &folders, &members);
  auto read = BRIMLO_TRY(read_all<RequestRecord>(storages, vault_id, kRequests, keys, trust, tally));
  return static_cast<uint64_t>(read.size());
}

Status Membership::approve(const Id16& folder, const Id16& device, Role role) {
  const uint32_t current = folder_epochs(folder).current();
  if (!owner_at(folder, current)) return Error("this device is not an owner of the folder");
  const Participant addition{device, role, Stamp{clock_high + 1, device_id}};
  BRIMLO_TRY(write_folder_record_with(folder, std::nullopt, std::nullopt, {addition}, {}, {}));
  BRIMLO_TRY(issue_grant(folder, current, device, role));
  BRIMLO_TRY(refresh());
  BRIMLO_TRY(refresh_member_grants(folder));
  return refresh();
}

Status Membership::deny(const Id16& folder, const Id16& device) {
  const uint32_t current = folder_epochs(folder).current();
  if (!owner_at(folder, current)) return Error("this device is not an owner of the folder");
  const Denied removal{device, Stamp{clock_high + 1, device_id}};
  BRIMLO_TRY(write_folder_record_with(folder, std::nullopt, std::nullopt, {}, {removal}, {}));
  BRIMLO_TRY(refresh());
  BRIMLO_TRY(refresh_member_grants(folder));
  return refresh();
}

}  // namespace brimlo::membership3
