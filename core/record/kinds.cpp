#include "core/record/kinds.h"

#include <charconv>
#include <vector>

namespace brimlo::record {
namespace {

struct KindInfo {
  std::string_view name;
  std::string_view pattern;  // "/"-separated segments, each followed by "/"
};

constexpr std::array<KindInfo, kKindCount> kKinds{{
    {"manifest", "manifests/{scope}/{device}/"},
    {"block-map", "maps/{scope}/{device}/"},
    {"trash", "trash/{scope}/{device}/"},
    {"snapshot", "snapshots/{scope}/{device}/"},
    {"peer", "vault/peers/{device}/"},
    {"epoch", "vault/epochs/"},
    {"share-epoch", "vault/folder-epochs/{scope}/"},
    {"grant", "vault/grants/{scope|vault}/{epoch}/{recipient}/{device}/"},
    {"request", "vault/requests/{scope}/{device}/"},
    {"revocation", "vault/revocations/{scope}/{device}/"},
    {"policy", "vault/policy/{device}/"},
    {"placement", "vault/placement/{scope}/{device}/"},
    {"checkpoint", "ledger/{device}/"},
    {"batch", "ledger/{device}/"},
    {"folder", "vault/folders/{scope}/{device}/"},
    {"device", "vault/devices/{device}/"},
    {"escrow", "vault/escrow/{scope}/{epoch}/{device}/"},
    {"settings", "vault/settings/{device}/"},
    {"storage-names", "vault/storage-names/{device}/"},
    {"access", "access/{scope}/{device}/"},
    {"notes", "notes/{scope}/{device}/"},
    {"thumbs", "thumbs/{scope}/{device}/"},
    {"replica", "vault/replicas/{device}/"},
    {"strongroom", "vault/strongroom/{scope}/{device}/"},
    {"org-manifest", "vault/org/manifest/{device}/"},
    {"org-roster", "vault/org/roster/{device}/"},
    {"org-log", "vault/org/log/{device}/"},
    {"mailbox", "vault/mailbox/{device}/"},
}};

constexpr std::string_view kCheckpointPrefix = "checkpoint-";

const KindInfo& info(Kind k) { return kKinds[static_cast<size_t>(k) - 1]; }

std::vector<std::string_view> segments(Kind k) {
  std::vector<std::string_view> out;
  std::string_view p = info(k).pattern;
  while (!p.empty()) {
    auto slash = p.find('/');
    out.push_back(p.substr(0, slash));
    p.remove_prefix(slash + 1);
  }
  return out;
}

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

template <typename T>
std::optional<T> parse_decimal(std::string_view s) {
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// One or more ASCII digits, no leading zero unless the value is 0, at most u32.
std::optional<uint32_t> parse_key_epoch(std::string_view s) {
  if (s.empty() || !all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  return parse_decimal<uint32_t>(s);
}

}  // namespace

std::string hex16(const Id16& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(32, '0');
  for (size_t i = 0; i < 16; ++i) {
    s[2 * i] = kDigits[id[i] >> 4];
    s[2 * i + 1] = kDigits[id[i] & 15];
  }
  return s;
}

std::optional<Id16> parse_id16(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  Id16 id;
  for (size_t i = 0; i < 16; ++i) {
    int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    id[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return id;
}

std::optional<Kind> kind_from_u8(uint8_t b) {
  if (b < 1 || b > kKindCount) return std::nullopt;
  return static_cast<Kind>(b);
}

std::string_view kind_name(Kind k) { return info(k).name; }

std::string_view kind_report_name(uint8_t k) {
  auto kind = kind_from_u8(k);
  return kind ? kind_name(*kind) : "?";
}

bool kind_has_scope(Kind k) {
  auto p = info(k).pattern;
  return p.find("{scope}") != std::string_view::npos || p.find("{scope|vault}") != std::string_view::npos;
}

std::optional<KeyId> KeyId::parse(std::string_view text) {
  if (text.size() > kMaxKeyIdBytes) return std::nullopt;
  if (text == "none") return none();
  if (text == "replica") return replica();
  if (text == "recovery") return recovery();
  if (text.starts_with("kem:")) {
    auto id = parse_id16(text.substr(4));
    if (!id) return std::nullopt;
    return kem(*id);
  }
  auto at = text.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  auto n = parse_key_epoch(text.substr(at + 1));
  if (!n) return std::nullopt;
  auto head = text.substr(0, at);
  if (head == "epoch") return epoch(*n);
  if (head == "ledger") return ledger(*n);
  if (head == "registry") return registry(*n);
  if (head.size() >= 5 && head.starts_with("meta:")) {
    auto id = parse_id16(head.substr(5));
    if (!id) return std::nullopt;
    return meta(*id, *n);
  }
  if (head.size() > 12 && head.starts_with("share-ledger:")) {
    auto id = parse_id16(head.substr(13));
    if (!id) return std::nullopt;
    return share_ledger(*id, *n);
  }
  return std::nullopt;
}

std::string KeyId::text() const {
  switch (type) {
    case Type::Registry: return fmt::format("registry@{}", n);
    case Type::Ledger: return fmt::format("ledger@{}", n);
    case Type::Epoch: return fmt::format("epoch@{}", n);
    case Type::Meta: return fmt::format("meta:{}@{}", hex16(id), n);
    case Type::ShareLedger: return fmt::format("share-ledger:{}@{}", hex16(id), n);
    case Type::Kem: return fmt::format("kem:{}", hex16(id));
    case Type::Recovery: return "recovery";
    case Type::Replica: return "replica";
    case Type::None: return "none";
  }
  return "none";
}

// Every constructor zeroes the fields a variant does not carry.
bool operator==(const KeyId& a, const KeyId& b) { return a.type == b.type && a.n == b.n && a.id == b.id; }

bool key_fits(Kind kind, const KeyId& key, const Id16& scope, uint64_t seq) {
  const bool zero = scope == kZeroId;
  using K = Kind;
  using T = KeyId::Type;
  switch (key.type) {
    case T::None: return kind == K::Request;
    case T::Registry:
      switch (kind) {
        case K::Peer: case K::Policy: case K::Device: case K::Settings: case K::StorageNames:
        case K::Replica: case K::OrgManifest: case K::OrgRoster: case K::OrgLog: case K::Mailbox:
          return zero;
        case K::Request: case K::Placement: case K::Folder: return true;
        case K::Revocation: return key.n == 0;
        case K::Strongroom: return !zero;
        default: return false;
      }
    case T::Ledger: return (kind == K::Checkpoint || kind == K::Batch) && zero;
    case T::Epoch: return kind == K::Epoch && zero;
    case T::Meta:
      switch (kind) {
        case K::Manifest: case K::BlockMap: case K::Trash: case K::Access: case K::Notes: case K::Thumbs:
          return scope == key.id;
        case K::Snapshot: return true;
        case K::ShareEpoch: return scope == key.id && key.n == seq;
        default: return false;
      }
    case T::ShareLedger: return kind == K::Batch && scope == key.id;
    case T::Kem: return kind == K::Grant;
    case T::Recovery: return kind == K::Escrow;
    case T::Replica: return kind == K::Batch && zero;
  }
  return false;
}

std::optional<std::string> StreamRef::prefix() const {
  std::string out;
  for (auto seg : segments(kind)) {
    if (seg == "{scope}") {
      out += hex16(scope);
    } else if (seg == "{scope|vault}") {
      out += scope == kZeroId ? "vault" : hex16(scope);
    } else if (seg == "{device}") {
      out += hex16(device);
    } else if (seg == "{epoch}") {
      if (!epoch) return std::nullopt;
      out += fmt::format("{:010}", *epoch);
    } else if (seg == "{recipient}") {
      if (!recipient) return std::nullopt;
      out += hex16(*recipient);
    } else {
      out += seg;
    }
    out += '/';
  }
  if (kind == Kind::Checkpoint) out += kCheckpointPrefix;
  return out;
}

std::optional<std::string> StreamRef::part_name(uint64_t seq, uint16_t part) const {
  auto p = prefix();
  if (!p) return std::nullopt;
  return fmt::format("{}{:016}-{:04}.rec", *p, seq, part);
}

std::optional<RecordName> RecordName::parse_as(Kind kind, std::string_view name) {
  RecordName r;
  r.kind = kind;
  for (auto seg : segments(kind)) {
    auto slash = name.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto text = name.substr(0, slash);
    name.remove_prefix(slash + 1);
    if (seg == "{scope}") {
      auto id = parse_id16(text);
      if (!id) return std::nullopt;
      r.scope = *id;
    } else if (seg == "{scope|vault}") {
      if (text != "vault") {
        auto id = parse_id16(text);
        if (!id || *id == kZeroId) return std::nullopt;
        r.scope = *id;
      }
    } else if (seg == "{device}" || seg == "{recipient}") {
      auto id = parse_id16(text);
      if (!id) return std::nullopt;
      (seg == "{device}" ? r.device : r.recipient) = *id;
    } else if (seg == "{epoch}") {
      if (text.size() != 10 || !all_digits(text)) return std::nullopt;
      r.epoch = parse_decimal<uint32_t>(text);
      if (!r.epoch) return std::nullopt;
    } else if (text != seg) {
      return std::nullopt;
    }
  }
  if (name.find('/') != std::string_view::npos) return std::nullopt;
  if (kind == Kind::Checkpoint) {
    if (!name.starts_with(kCheckpointPrefix)) return std::nullopt;
    name.remove_prefix(kCheckpointPrefix.size());
  }
  // 16 digits, "-", 4 digits, ".rec"
  if (name.size() != 25 || name[16] != '-' || !name.ends_with(".rec")) return std::nullopt;
  auto seq = name.substr(0, 16), part = name.substr(17, 4);
  if (!all_digits(seq) || !all_digits(part)) return std::nullopt;
  r.seq = *parse_decimal<uint64_t>(seq);
  r.part = *parse_decimal<uint16_t>(part);
  return r;
}

}  // namespace brimlo::record
