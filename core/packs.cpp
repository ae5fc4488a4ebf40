#include "core/packs.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "core/crypto.h"
#include "core/env/random.h"
#include "core/hex.h"

namespace brimlo::packs {
namespace {
constexpr std::string_view kFields[] = {"pack", "offset", "len", "pack_len"};
constexpr uint64_t kMiB = 1048576;
}  // namespace

std::optional<uint64_t> class_size(uint32_t index) {
  if (index >= kClasses.size()) return std::nullopt;
  return kClasses[index];
}

std::optional<uint32_t> class_index(uint64_t size) {
  for (uint32_t i = 0; i < kClasses.size(); ++i)
    if (kClasses[i] == size) return i;
  return std::nullopt;
}

bool is_lower_hex64(std::string_view s) {
  return s.size() == 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool PackLoc::well_formed() const {
  if (!is_lower_hex64(pack) || len == 0 || len > kMaxMember || !class_index(pack_len)) return false;
  uint64_t end;
  if (__builtin_add_overflow(offset, len, &end)) return false;
  return end <= pack_len;
}

json::Value PackLoc::to_json() const {
  json::Value v = json::Value::object();
  v["pack"] = pack;
  v["offset"] = offset;
  v["len"] = len;
  v["pack_len"] = pack_len;
  return v;
}

Result<PackLoc> PackLoc::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct PackLoc", kFields));
  PackLoc l;
  BRIMLO_TRY(f.req("pack", l.pack));
  BRIMLO_TRY(f.req("offset", l.offset));
  BRIMLO_TRY(f.req("len", l.len));
  BRIMLO_TRY(f.req("pack_len", l.pack_len));
  return l;
}

BuiltPack build(std::span<const Member> members, uint64_t pack_size) {
  uint64_t total = 0;
  for (const auto& m : members) total += m.sealed.size();
  uint64_t size = 0;
  for (uint64_t c : {kClasses[0], kClasses[1], kClasses[2], kClasses[3], kClasses[4]})
    if (total <= c) {
      size = c;
      break;
    }
  if (size == 0) {
    if (pack_size > kClasses[4] && total <= kClasses[5]) size = kClasses[5];
    else size = (total + kMiB - 1) / kMiB * kMiB;  // no class: its locations are not well-formed
  }
  BuiltPack out;
  out.bytes.resize(size);
  uint64_t off = 0;
  out.members.reserve(members.size());
  for (const auto& m : members) {
    if (!m.sealed.empty()) std::memcpy(out.bytes.data() + off, m.sealed.data(), m.sealed.size());
    out.members.push_back({m.object, PackLoc{"", off, m.sealed.size(), size}});
    off += m.sealed.size();
  }
  env::fill_random(std::span(out.bytes).subspan(off));
  out.name = hex::encode(crypto::blake3(out.bytes));
  for (auto& [_, loc] : out.members) loc.pack = out.name;
  return out;
}

std::vector<std::vector<size_t>> first_fit_decreasing(std::span<const uint64_t> lengths, uint64_t capacity) {
  std::vector<size_t> order(lengths.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return lengths[a] > lengths[b]; });
  std::vector<std::vector<size_t>> groups;
  std::vector<uint64_t> totals;
  std::vector<bool> closed;  // a group holding an oversized member takes nothing else
  for (size_t i : order) {
    bool placed = false;
    if (lengths[i] <= capacity) {
      for (size_t g = 0; g < groups.size(); ++g) {
        if (!closed[g] && totals[g] + lengths[i] <= capacity) {
          groups[g].push_back(i);
          totals[g] += lengths[i];
          placed = true;
          break;
        }
      }
    }
    if (!placed) {
      groups.push_back({i});
      totals.push_back(lengths[i]);
      closed.push_back(lengths[i] > capacity);
    }
  }
  return groups;
}

std::string pack_key(std::string_view name) {
  return fmt::format("packs/{}/{}", name.substr(0, 2), name);
}

std::optional<std::string> pack_of_key(std::string_view key) {
  if (!key.starts_with("packs/")) return std::nullopt;
  key.remove_prefix(6);
  if (key.size() != 2 + 1 + 64 || key[2] != '/') return std::nullopt;
  std::string_view name = key.substr(3);
  if (!is_lower_hex64(name) || name.substr(0, 2) != key.substr(0, 2)) return std::nullopt;
  return std::string(name);
}

std::optional<std::string> object_of(std::string_view key) {
  if (!key.starts_with("chunks/")) return std::nullopt;
  key.remove_prefix(7);
  size_t slash = key.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view last = key.substr(slash + 1);
  if (last.empty() || last.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(last);
}

}  // namespace brimlo::packs
