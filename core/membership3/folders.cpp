#include "core/membership3/folders.h"

#include <algorithm>
#include <charconv>
#include <tuple>
#include <variant>

#include "core/crypto.h"
#include "core/labels.h"
#include "core/names.h"
#include "core/record/signer.h"

namespace brimlo::membership3 {

namespace {

Error invalid(std::string text) { return Error(std::move(text), ErrorKind::InvalidData); }

void encode_stamp_opt(compact::Writer& w, const std::optional<Stamp>& s) {
  w.option(s.has_value());
  if (s) s->encode(w);
}

// "created_utc" as a signed decimal: an optional sign, then digits; anything
// else, or an overflow, is 0.
int64_t parse_created(const std::map<std::string, std::string>& settings) {
  auto it = settings.find("created_utc");
  if (it == settings.end()) return 0;
  std::string_view v = it->second;
  bool negative = false;
  if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
    negative = v.front() == '-';
    v.remove_prefix(1);
  }
  if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  // Parsed with its sign so that the most negative value fits.
  std::string text = negative ? "-" + std::string(v) : std::string(v);
  int64_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return out;
}

struct FolderEntry {
  std::string name;
  const std::map<std::string, std::string>* settings;
};
struct MemberEntry {
  Id16 device;
  std::optional<Role> role;
};
struct RemovedEntry {};
using Entry = std::variant<FolderEntry, MemberEntry, const MemberKeys*, RemovedEntry>;

int compare_entries(const Entry& a, const Entry& b) {
  if (a.index() != b.index()) return a.index() < b.index() ? -1 : 1;
  auto cmp = [](const auto& x, const auto& y) { return x < y ? -1 : (y < x ? 1 : 0); };
  switch (a.index()) {
    case 0: {
      const auto& x = std::get<0>(a);
      const auto& y = std::get<0>(b);
      if (int c = cmp(x.name, y.name)) return c;
      return cmp(*x.settings, *y.settings);  // entry by entry, key then value
    }
    case 1: {
      const auto& x = std::get<1>(a);
      const auto& y = std::get<1>(b);
      return cmp(std::tie(x.device, x.role), std::tie(y.device, y.role));
    }
    case 2: {
      const auto& x = *std::get<2>(a);
      const auto& y = *std::get<2>(b);
      return cmp(std::tie(x.device, x.name, x.signing_key, x.kem_public, x.stamp),
                 std::tie(y.device, y.name, y.signing_key, y.kem_public, y.stamp));
    }
    default: return 0;
  }
}

struct Triple {
  Stamp stamp;
  Id16 writer;
  Entry entry;
};

}  // namespace

std::optional<Role> stronger(std::optional<Role> a, std::optional<Role> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

Id16 folder_id(const Id16& creator, const Id16& nonce) {
  std::vector<uint8_t> input(labels::kFolderId.begin(), labels::kFolderId.end());
  input.insert(input.end(), creator.begin(), creator.end());
  input.insert(input.end(), nonce.begin(), nonce.end());
  const auto hash = crypto::blake3(input);
  Id16 id;
  std::copy_n(hash.begin(), id.size(), id.begin());
  return id;
}

void FolderRecord::encode(compact::Writer& w) const {
  encode_id(w, folder);
  w.text(name);
  w.length(settings.size());
  for (const auto& [k, v] : settings) {
    w.text(k);
    w.text(v);
  }
  stamp.encode(w);
  w.option(nonce.has_value());
  if (nonce) encode_id(w, *nonce);
  w.length(participants.size());
  for (const auto& p : participants) p.encode(w);
  w.length(denied.size());
  for (const auto& d : denied) {
    encode_id(w, d.device);
    d.stamp.encode(w);
  }
  w.length(keys.size());
  for (const auto& k : keys) {
    encode_id(w, k.device);
    w.text(k.name);
    w.bytes(k.signing_key);
    w.bytes(k.kem_public);
    k.stamp.encode(w);
  }
  encode_stamp_opt(w, removed);
}

Result<FolderRecord> FolderRecord::decode(compact::Reader& r) {
  constexpr size_t kStampBytes = 1 + 16;
  FolderRecord b;
  b.folder = BRIMLO_TRY(decode_id(r));
  b.name = BRIMLO_TRY(r.text());
  const uint64_t n_settings = BRIMLO_TRY(r.length(2));
  for (uint64_t i = 0; i < n_settings; ++i) {
    std::string k = BRIMLO_TRY(r.text());
    std::string v = BRIMLO_TRY(r.text());
    b.settings.insert_or_assign(std::move(k), std::move(v));
  }
  b.stamp = BRIMLO_TRY(Stamp::decode(r));
  if (BRIMLO_TRY(r.option())) b.nonce = BRIMLO_TRY(decode_id(r));
  const uint64_t n_participants = BRIMLO_TRY(r.length(16 + 1 + kStampBytes));
  b.participants.reserve(n_participants);
  for (uint64_t i = 0; i < n_participants; ++i) b.participants.push_back(BRIMLO_TRY(Participant::decode(r)));
  const uint64_t n_denied = BRIMLO_TRY(r.length(16 + kStampBytes));
  b.denied.reserve(n_denied);
  for (uint64_t i = 0; i < n_denied; ++i) {
    Denied d;
    d.device = BRIMLO_TRY(decode_id(r));
    d.stamp = BRIMLO_TRY(Stamp::decode(r));
    b.denied.push_back(d);
  }
  const uint64_t n_keys = BRIMLO_TRY(r.length(16 + 3 + kStampBytes));
  b.keys.reserve(n_keys);
  for (uint64_t i = 0; i < n_keys; ++i) {
    MemberKeys k;
    k.device = BRIMLO_TRY(decode_id(r));
    k.name = BRIMLO_TRY(r.text());
    k.signing_key = BRIMLO_TRY(r.bytes());
    k.kem_public = BRIMLO_TRY(r.bytes());
    k.stamp = BRIMLO_TRY(Stamp::decode(r));
    b.keys.push_back(std::move(k));
  }
  if (BRIMLO_TRY(r.option())) b.removed = BRIMLO_TRY(Stamp::decode(r));
  return b;
}

Status FolderRecord::check(const record::RecordHeader& h) const {
  if (folder != h.scope) return invalid("folder id differs from the record's scope");
  if (name.size() > kMaxFolderName) return invalid("folder name longer than 128 bytes");
  if (participants.size() > kMaxFolderEntries || denied.size() > kMaxFolderEntries || keys.size() > kMaxFolderEntries)
    return invalid("too many entries");
  if (settings.size() > kMaxSettings ||
      std::any_of(settings.begin(), settings.end(), [](const auto& kv) {
        return kv.first.size() > kMaxSettingKey || kv.second.size() > kMaxSettingValue;
      }))
    return invalid("settings too large");
  // A writer can only write changes in its own name.
  bool foreign = stamp.device != h.device || (removed && removed->device != h.device);
  for (const auto& p : participants) foreign = foreign || p.stamp.device != h.device;
  for (const auto& d : denied) foreign = foreign || d.stamp.device != h.device;
  for (const auto& k : keys) foreign = foreign || k.stamp.device != h.device;
  if (foreign) return invalid("an entry carries another device's stamp");
  for (const auto& k : keys) {
    if (k.name.size() > kMaxFolderName || k.signing_key.size() > kMaxMemberKeyBytes ||
        k.kem_public.size() > kMaxMemberKeyBytes)
      return invalid("a member entry is too large");
    if (record::device_id_of(k.signing_key) != k.device) return invalid("a member's keys do not give its device id");
  }
  if (nonce) {
    if (folder_id(h.device, *nonce) != folder) return invalid("the creation nonce does not give the folder id");
    const bool lists_itself = std::any_of(participants.begin(), participants.end(), [&](const Participant& p) {
      return p.device == h.device && p.role == Role::Owner;
    });
    if (!lists_itself) return invalid("the creator does not list itself as owner");
  }
  return {};
}

std::optional<FolderState> FolderState::build_with(const std::vector<record::Record<FolderRecord>>& records,
                                                   const std::set<Id16>& removed) {
  const record::Record<FolderRecord>* creating = nullptr;
  for (const auto& r : records) {
    if (r.body.nonce && (!creating || r.body.stamp < creating->body.stamp)) creating = &r;
  }
  if (!creating) return std::nullopt;

  FolderState s;
  s.id = creating->body.folder;
  s.name = creating->body.name;
  s.settings = creating->body.settings;
  s.created_utc = parse_created(creating->body.settings);
  s.creator = creating->header.device;
  s.roles[s.creator] = {Role::Owner, Stamp{}};
  s.history[s.creator].emplace_back(Stamp{}, Role::Owner);
  Stamp name_stamp;

  std::vector<Triple> triples;
  for (const auto& r : records) {
    const Id16& w = r.header.device;
    const auto& b = r.body;
    triples.push_back({b.stamp, w, FolderEntry{b.name, &b.settings}});
    for (const auto& p : b.participants) triples.push_back({p.stamp, w, MemberEntry{p.device, p.role}});
    for (const auto& d : b.denied) triples.push_back({d.stamp, w, MemberEntry{d.device, std::nullopt}});
    for (const auto& k : b.keys) triples.push_back({k.stamp, w, &k});
    if (b.removed) triples.push_back({*b.removed, w, RemovedEntry{}});
  }
  std::stable_sort(triples.begin(), triples.end(), [](const Triple& a, const Triple& b) {
    if (a.stamp != b.stamp) return a.stamp < b.stamp;
    if (a.writer != b.writer) return a.writer < b.writer;
    return compare_entries(a.entry, b.entry) < 0;
  });

  for (const auto& t : triples) {
    bool permitted = s.role(t.writer) == Role::Owner;
    if (!permitted) {
      // A remaining device may take over a folder whose owners have all left the vault.
      const auto* m = std::get_if<MemberEntry>(&t.entry);
      const auto owners = s.owners();
      permitted = m && m->device == t.writer && m->role == Role::Owner && !removed.contains(t.writer) &&
                  std::all_of(owners.begin(), owners.end(), [&](const Id16& o) { return removed.contains(o); });
    }
    if (!permitted) {
      ++s.skipped;
      continue;
    }
    s.max_counter = std::max(s.max_counter, t.stamp.counter);
    if (const auto* f = std::get_if<FolderEntry>(&t.entry)) {
      if (t.stamp >= name_stamp) {
        s.name = f->name;
        s.settings = *f->settings;
        name_stamp = t.stamp;
      }
    } else if (const auto* m = std::get_if<MemberEntry>(&t.entry)) {
      auto it = s.roles.find(m->device);
      if (it != s.roles.end() && it->second.second >= t.stamp) continue;
      s.roles[m->device] = {m->role, t.stamp};
      s.history[m->device].emplace_back(t.stamp, m->role);
    } else if (const auto* const* k = std::get_if<const MemberKeys*>(&t.entry)) {
      auto it = s.keys.find((*k)->device);
      if (it != s.keys.end() && it->second.stamp >= t.stamp) continue;
      s.keys.insert_or_assign((*k)->device, **k);
    } else if (!s.removed || *s.removed > t.stamp) {
      s.removed = t.stamp;
    }
  }
  s.display_name = s.name;
  return s;
}

std::vector<Participant> FolderState::participants() const {
  std::vector<Participant> out;
  for (const auto& [device, rs] : roles) {
    if (rs.first) out.push_back({device, *rs.first, rs.second});
  }
  return out;
}

std::optional<Role> FolderState::role(const Id16& device) const {
  auto it = roles.find(device);
  return it == roles.end() ? std::nullopt : it->second.first;
}

std::vector<Id16> FolderState::owners() const {
  std::vector<Id16> out;
  for (const auto& [device, rs] : roles) {
    if (rs.first == Role::Owner) out.push_back(device);
  }
  return out;
}

Result<FolderRegistry> FolderRegistry::read_with(StorageList storages, const Id16& vault,
                                                 const record::RecordKeys& keys, const record::RecordTrust& trust,
                                                 RecordsRefused& tally, const std::set<Id16>& removed) {
  auto records = BRIMLO_TRY(read_all<FolderRecord>(storages, vault, "vault/folders/", keys, trust, tally));
  std::map<Id16, std::vector<record::Record<FolderRecord>>> groups;
  for (auto& r : records) groups[r.header.scope].push_back(std::move(r));
  FolderRegistry out;
  for (const auto& [folder, group] : groups) {
    if (auto state = FolderState::build_with(group, removed)) out.folders.emplace(folder, std::move(*state));
  }
  out.dedupe_names();
  return out;
}

const FolderState* FolderRegistry::get(const Id16& folder) const {
  auto it = folders.find(folder);
  return it == folders.end() ? nullptr : &it->second;
}

std::optional<Role> FolderRegistry::role(const Id16& device, const Id16& folder, uint32_t epoch) const {
  const FolderState* s = get(folder);
  if (!s) return std::nullopt;
  auto e = epochs.find(folder);
  if (e == epochs.end()) return s->role(device);
  if (e->second.removed_at(device, epoch)) return std::nullopt;
  if (auto current = s->role(device)) return current;
  const uint32_t later = epoch == UINT32_MAX ? epoch : epoch + 1;
  bool removed_later = false;
  for (auto it = e->second.records.lower_bound(later); it != e->second.records.end() && !removed_later; ++it) {
    const auto& gone = it->second.removed;
    removed_later = std::any_of(gone.begin(), gone.end(), [&](const Removed& r) { return r.device == device; });
  }
  if (!removed_later) return std::nullopt;
  // Removed later, it still held its former role at this epoch.
  auto h = s->history.find(device);
  if (h == s->history.end()) return std::nullopt;
  for (auto it = h->second.rbegin(); it != h->second.rend(); ++it) {
    if (it->second) return it->second;
  }
  return std::nullopt;
}

RoleAt FolderRegistry::role_at(const Id16& device, const Id16& folder, uint64_t position) const {
  const FolderState* s = get(folder);
  if (!s) return {};
  auto h = s->history.find(device);
  if (h == s->history.end()) return {true, std::nullopt};
  for (auto it = h->second.rbegin(); it != h->second.rend(); ++it) {
    if (it->first.counter <= position) return {true, it->second};
  }
  return {true, std::nullopt};
}

ledger3::RoleAnswer FolderRegistry::writes_at(const Id16& device, const Id16& folder, uint64_t position) const {
  const RoleAt at = role_at(device, folder, position);
  if (!at.known_folder) return ledger3::RoleAnswer::Unknown;
  return at.role == Role::Owner || at.role == Role::Editor ? ledger3::RoleAnswer::Yes : ledger3::RoleAnswer::No;
}

std::optional<Role> FolderRegistry::former_role(const Id16& device, const Id16& folder) const {
  const FolderState* s = get(folder);
  if (!s) return std::nullopt;
  auto h = s->history.find(device);
  if (h == s->history.end()) return std::nullopt;
  std::optional<Role> best;
  for (const auto& [stamp, role] : h->second) best = stronger(best, role);
  return best;
}

std::optional<Role> FolderRegistry::writer_role(const Id16& device, const Id16& folder, uint32_t epoch) const {
  auto r = role(device, folder, epoch);
  if (!r) return std::nullopt;
  const FolderState* s = get(folder);
  auto h = s->history.find(device);
  if (h == s->history.end() || h->second.empty()) return r;
  return stronger(r, former_role(device, folder));
}

void FolderRegistry::dedupe_names(const std::set<Id16>* excluded) {
  std::vector<std::pair<int64_t, Id16>> order;
  for (auto& [id, s] : folders) {
    s.display_name = s.name;
    if (!s.removed && !(excluded && excluded->contains(id))) order.emplace_back(s.created_utc, id);
  }
  std::stable_sort(order.begin(), order.end());
  std::set<std::string> in_use;
  for (const auto& [created, id] : order) {
    FolderState& s = folders.at(id);
    std::string candidate = s.name;
    for (uint64_t n = 2; in_use.contains(names::lower(candidate)); ++n) candidate = fmt::format("{} ({})", s.name, n);
    in_use.insert(names::lower(candidate));
    s.display_name = std::move(candidate);
  }
}

}  // namespace brimlo::membership3
