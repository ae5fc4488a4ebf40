#include "core/ledger/assembly.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "core/env/clock.h"
#include "core/hex.h"
#include "core/ledger/view_json.h"
#include "core/record/body.h"
#include "core/record/writer.h"
#include "core/util.h"

namespace brimlo::ledger {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kCacheFields[] = {"format", "context", "applied", "gaps", "bases", "raw"};
// A cache is written at least once per this many batches and checkpoints taken in.
constexpr uint64_t kWriteEvery = 32;
constexpr uint64_t kMaxCacheText = uint64_t{1} << 30;
// A head far beyond the files that exist (a damaged `heads.json`) is walked
// through the directory's listing instead of number by number, and the missing
// numbers recorded for a device are capped.
constexpr uint64_t kMaxWalk = 65536;
constexpr size_t kMaxGaps = 65536;

std::array<uint8_t, 8> le64(uint64_t v) {
  std::array<uint8_t, 8> out{};
  for (size_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
  return out;
}

void append(crypto::Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// The seqs of the device's batch files in [from, to], ascending.
std::vector<uint64_t> listed_batches(const fs::path& dir, uint64_t from, uint64_t to) {
  std::vector<uint64_t> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() < 16 + 5 || !name.ends_with(".json")) continue;
    std::string_view digits(name.data(), name.size() - 5);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    uint64_t seq = 0;
    bool overflow = false;
    for (char c : digits) overflow |= __builtin_mul_overflow(seq, 10, &seq) || __builtin_add_overflow(seq, c - '0', &seq);
    if (!overflow && seq >= from && seq <= to) out.push_back(seq);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void note_gap(ViewCache& cache, const std::string& device, uint64_t seq) {
  auto& set = cache.gaps[device];
  if (set.size() < kMaxGaps) set.insert(seq);
}

Result<uint64_t> apply_one(const LedgerStore& store, LedgerView& view, const std::string& device, uint64_t seq,
                           const ViewHooks& hooks) {
  auto batch = BRIMLO_TRY(store.get(device, seq));
  if (!batch) return uint64_t{0};
  apply_signed(view, *batch, hooks);
  return uint64_t{1};
}

}  // namespace

ViewCache ViewCache::fresh(std::string context) {
  ViewCache c;
  c.context = std::move(context);
  return c;
}

std::string ViewCache::to_text() const {
  json::Value v = json::Value::object();
  v["format"] = format;
  v["context"] = context;
  v["applied"] = json::Value::object();
  for (const auto& [d, s] : applied) v["applied"][d] = s;
  v["gaps"] = json::Value::object();
  for (const auto& [d, set] : gaps) {
    json::Value list = json::Value::array();
    for (uint64_t s : set) list.push_back(s);
    v["gaps"][d] = std::move(list);
  }
  v["bases"] = json::Value::object();
  for (const auto& [d, s] : bases) v["bases"][d] = s;
  std::string text = json::compact(v);
  text.pop_back();
  text += ",\"raw\":";
  encode_view(raw, text);
  text += '}';
  return text;
}

Result<ViewCache> ViewCache::parse(std::string_view text) {
  auto v = BRIMLO_TRY(json::parse(text));
  auto f = BRIMLO_TRY(json::Fields::open_short(v, "struct ViewCache", kCacheFields));
  auto numbers = [](const json::Value& m, std::map<std::string, uint64_t>& out) -> Status {
    if (!m.is_object()) return json::invalid_type(m, "a map");
    for (const auto& [d, n] : json::members(m)) BRIMLO_TRY(json::read_into(*n, out[std::string(d)]));
    return {};
  };
  ViewCache c;
  BRIMLO_TRY(f.req("format", c.format));
  BRIMLO_TRY(f.req("context", c.context));
  const json::Value* applied = BRIMLO_TRY(f.required("applied"));
  BRIMLO_TRY(numbers(*applied, c.applied));
  if (const json::Value* gaps = BRIMLO_TRY(f.find("gaps"))) {
    if (!gaps->is_object()) return json::invalid_type(*gaps, "a map");
    for (const auto& [d, list] : json::members(*gaps)) {
      if (!list->is_array()) return json::invalid_type(*list, "a sequence");
      auto& set = c.gaps[std::string(d)];
      for (const auto& s : *list) {
        uint64_t n = 0;
        BRIMLO_TRY(json::read_into(s, n));
        set.insert(n);
      }
    }
  }
  if (const json::Value* bases = BRIMLO_TRY(f.find("bases"))) BRIMLO_TRY(numbers(*bases, c.bases));
  const json::Value* raw = BRIMLO_TRY(f.required("raw"));
  c.raw = BRIMLO_TRY(decode_view(*raw));
  return c;
}

std::string view_context(const LedgerStore& store, const ViewHooks& hooks, const ContextInputs& in) {
  std::vector<crypto::Bytes> parts;
  std::vector<std::string> key_ids = {"ledger", "replica"};
  std::set<uint32_t> epochs(in.epochs.begin(), in.epochs.end());
  for (uint32_t n : epochs)
    if (n != 0) key_ids.push_back(fmt::format("ledger@{}", n));
  for (const auto& id : key_ids) {
    auto key = hooks.key_of(id);
    if (!key) continue;
    parts.emplace_back(id.begin(), id.end());
    auto h = crypto::blake3(key->bytes());
    parts.emplace_back(h.begin(), h.end());
  }
  for (const auto& [device, cutoff] : in.revoked_cutoffs) {
    parts.emplace_back(device.begin(), device.end());
    auto n = le64(cutoff);
    parts.emplace_back(n.begin(), n.end());
  }
  for (const auto& [id, n] : in.share_viewers) {
    crypto::Bytes p;
    append(p, "viewer");
    append(p, id);
    auto b = le64(n);
    p.insert(p.end(), b.begin(), b.end());
    parts.push_back(std::move(p));
  }
  parts.emplace_back(crypto::as_bytes("scopes").begin(), crypto::as_bytes("scopes").end());
  crypto::Bytes scopes;
  for (const auto& device : store.devices()) {
    append(scopes, device);
    scopes.push_back(hooks.scope_of(device, "ledger") ? 1 : 0);
    scopes.push_back(hooks.scope_of(device, "replica") ? 1 : 0);
    scopes.push_back(device == in.this_device || in.members.contains(device) ? 1 : 0);
  }
  parts.push_back(std::move(scopes));
  std::vector<std::span<const uint8_t>> spans(parts.begin(), parts.end());
  auto aad = crypto::aad_for_format(3, "ledger-view-context", spans);
  return hex::encode(crypto::blake3(aad));
}

void apply_signed(LedgerView& view, const SignedBatch& s, const ViewHooks& hooks) {
  if (auto cutoff = hooks.cutoff_of(s.device.str()); cutoff && s.seq > *cutoff) return;
  auto key = hooks.key_of(s.key_id);
  if (!key) return;
  auto scope = hooks.scope_of(s.device.str(), s.key_id);
  if (!scope) return;
  auto batch = s.open(*key);
  if (!batch.ok()) return;  // a batch that does not open is left out
  view.apply_scoped(*batch, *scope);
}

Result<std::optional<Checkpoint>> apply_checkpoint(const LedgerStore& store, const std::string& device, uint64_t seq,
                                                   const ViewHooks& hooks) {
  auto file = BRIMLO_TRY(store.get_checkpoint(device, seq));
  if (!file) return std::optional<Checkpoint>();
  auto key = hooks.key_of(file->key_id);
  if (!key) return std::optional<Checkpoint>();
  auto opened = file->open(*key);
  if (!opened.ok()) return std::optional<Checkpoint>();
  return std::optional<Checkpoint>(std::move(opened).value());
}

bool cache_fits(const LedgerStore& store, const ViewCache& cache) {
  for (const auto& [device, applied] : cache.applied) {
    auto it = store.heads().find(device);
    uint64_t head = it == store.heads().end() ? 0 : it->second.seq;
    if (applied > head) return false;
  }
  return true;
}

Result<uint64_t> update_view_scoped(const LedgerStore& store, ViewCache& cache, const ViewHooks& hooks) {
  uint64_t count = 0;
  std::map<std::string, uint64_t> wanted;
  for (const auto& [device, head] : store.heads()) {
    if (!head.base || !is_device_dir_name(device)) continue;
    const Base& b = *head.base;
    if (auto cutoff = hooks.cutoff_of(device); cutoff && *cutoff < b.seq) continue;
    if (!hooks.key_of(b.key_id)) continue;
    auto scope = hooks.scope_of(device, b.key_id);
    if (!scope || scope->kind != EventScope::Kind::VaultWide) continue;
    if (b.seq == 0) continue;
    wanted[device] = b.seq;
  }
  if (wanted != cache.bases) {
    cache = ViewCache::fresh(std::move(cache.context));
    cache.bases = wanted;
    for (const auto& [device, seq] : wanted) {
      auto cp = BRIMLO_TRY(apply_checkpoint(store, device, seq, hooks));
      if (cp) cache.raw.merge(cp->view.restricted_to(Id::from_text_unchecked(device)));
      cache.applied[device] = seq;
      count += 1;
    }
  }
  for (const auto& [device, head] : store.heads()) {
    if (!is_device_dir_name(device)) continue;  // its files could lie anywhere
    if (auto g = cache.gaps.find(device); g != cache.gaps.end()) {
      std::vector<uint64_t> found;
      for (uint64_t seq : g->second)
        if (examinable(store.batch_path(device, seq))) found.push_back(seq);
      for (uint64_t seq : found) {
        count += BRIMLO_TRY(apply_one(store, cache.raw, device, seq, hooks));
        g->second.erase(seq);
      }
      if (g->second.empty()) cache.gaps.erase(g);
    }
    auto at = cache.applied.find(device);
    const uint64_t done = std::max(at == cache.applied.end() ? 0 : at->second, head.dropped);
    if (head.seq <= done) continue;
    const uint64_t from = done + 1;
    if (head.seq - from < kMaxWalk) {
      for (uint64_t seq = from;; ++seq) {
        uint64_t n = BRIMLO_TRY(apply_one(store, cache.raw, device, seq, hooks));
        if (n == 0) note_gap(cache, device, seq);
        count += n;
        if (seq == head.seq) break;
      }
    } else {
      std::vector<uint64_t> present = listed_batches(store.dir() / device, from, head.seq);
      auto next = present.begin();
      // Each step passes a file or notes a gap; past the cap, only files are visited.
      for (uint64_t seq = from; seq <= head.seq;) {
        if (next != present.end() && *next == seq) {
          ++next;
        } else if (cache.gaps[device].size() < kMaxGaps) {
          note_gap(cache, device, seq);
        } else if (next == present.end()) {
          break;
        } else {
          seq = *next;
          continue;
        }
        if (seq == head.seq) break;  // the last number has no successor
        ++seq;
      }
      if (cache.gaps[device].empty()) cache.gaps.erase(device);
      for (uint64_t seq : present) {
        uint64_t n = BRIMLO_TRY(apply_one(store, cache.raw, device, seq, hooks));
        if (n == 0) note_gap(cache, device, seq);
        count += n;
      }
    }
    cache.applied[device] = head.seq;
  }
  return count;
}

LedgerView finish_owned(const LedgerStore& store, LedgerView v) {
  for (auto& [_, record] : v.chunks) {
    for (auto it = record.storages.begin(); it != record.storages.end();) {
      const Location& loc = it->second;
      bool gone = false;
      if (auto r = v.retired.find(it->first); r != v.retired.end() && loc.lamport <= r->second) gone = true;
      if (auto d = record.dropped.find(it->first); !gone && d != record.dropped.end()) {
        uint64_t claimed = loc.claimed_lamport != 0 ? loc.claimed_lamport : loc.lamport;
        gone = loc.claimed_by.empty() || claimed <= d->second;
      }
      it = gone ? record.storages.erase(it) : std::next(it);
    }
  }
  v.fold_object_claims();
  for (const auto& [device, head] : store.heads())
    if (head.forked) v.forked.insert(Id::from_text_unchecked(device));
  return v;
}

Result<crypto::Bytes> seal_view_cache(const ViewCache& cache, const crypto::SecretKey& key,
                                      std::span<const uint8_t> aad) {
  std::string text = cache.to_text();
  auto compressed = BRIMLO_TRY(record::RecordWriter::compress(crypto::as_bytes(text)));
  return crypto::encrypt(key.bytes(), aad, compressed);
}

Result<ViewCache> open_view_cache(std::span<const uint8_t> sealed, const crypto::SecretKey& key,
                                  std::span<const uint8_t> aad) {
  auto compressed = BRIMLO_TRY(crypto::decrypt(key.bytes(), aad, sealed));
  auto text = BRIMLO_TRY(record::decompress_limited(compressed, kMaxCacheText));
  return ViewCache::parse(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

Result<LedgerView> ViewAssembly::view(const LedgerStore& store, const ViewHooks& hooks, const Request& req) {
  const fs::path file = req.home / "ledger" / "view.enc";
  if (!loaded_) {
    loaded_ = true;
    // Any failure here just means starting over from the store.
    if (auto sealed = read_bounded_file(file, kMaxLedgerFile); sealed.ok() && req.cache_key) {
      auto opened = open_view_cache(crypto::as_bytes(*sealed), *req.cache_key, req.cache_aad);
      if (opened.ok()) cache_ = std::move(opened).value();
    }
  }
  if (!cache_ || cache_->format != kViewCacheFormat || cache_->context != req.context || !cache_fits(store, *cache_)) {
    cache_ = ViewCache::fresh(req.context);
    unsaved_ = kWriteEvery;
  }
  auto counted = update_view_scoped(store, *cache_, hooks);
  if (!counted.ok()) {
    // What was applied before the failure would be applied again next time and
    // counted twice: start over instead.
    cache_.reset();
    return std::move(counted).error();
  }
  unsaved_ += *counted;
  std::error_code ec;
  if (unsaved_ >= kWriteEvery && req.cache_key && fs::is_directory(req.home / "ledger", ec)) {
    auto sealed = seal_view_cache(*cache_, *req.cache_key, req.cache_aad);
    if (sealed.ok() && util::write_atomic(file, *sealed).ok()) unsaved_ = 0;
  }
  LedgerView view = cache_->raw;
  if (!req.pending.empty()) {
    auto head = store.heads().find(req.this_device);
    Batch provisional{Id::from_text_unchecked(req.this_device),
                      head == store.heads().end() ? 1 : head->second.seq + 1,
                      std::nullopt,
                      req.clock + 1,
                      env::unix_now(),
                      req.pending,
                      {}};
    view.apply(provisional);
  }
  return finish_owned(store, std::move(view));
}

}  // namespace brimlo::ledger
