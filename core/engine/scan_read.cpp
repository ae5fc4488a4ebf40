// Reading changed files and links during a scan: the quick check against the
// local index, the read on worker threads, and the recording in walk order.
#include <fcntl.h>

#include <algorithm>
#include <limits>

#include "core/chunk_seal.h"
#include "core/crypto.h"
#include "core/engine/scan_parts.h"
#include "core/hex.h"
#include "core/log.h"
#include "core/pack.h"
#include "core/activity.h"

namespace brimlo::engine {

using scan_parts::ReadOutcome;
using scan_parts::Scan;

namespace {

constexpr uint64_t kMiB = 1048576;

bool live_plain(const FolderState& state, const std::string& path) {
  auto it = state.files.find(path);
  return it != state.files.end() && !it->second.deleted && !(it->second.meta && it->second.meta->symlink);
}

const manifest::FileState* live_record(const FolderState& state, const std::string& path) {
  auto it = state.files.find(path);
  return it != state.files.end() && !it->second.deleted ? &it->second : nullptr;
}

// Equal in version field, mode, link target, extended attributes and owner.
bool same_meta(const std::optional<fsmeta::FileMeta>& a, const std::optional<fsmeta::FileMeta>& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

int64_t secs_of(const struct timespec& t) { return t.tv_sec < 0 ? 0 : static_cast<int64_t>(t.tv_sec); }

// A new version's vector: the record's (a tombstone's included) with this device at `tick`.
manifest::VersionVector next_version(const FolderState& state, const std::string& path, const Id& device,
                                     uint64_t tick) {
  manifest::VersionVector v;
  if (auto it = state.files.find(path); it != state.files.end()) v = it->second.version;
  v[device] = tick;
  return v;
}

void advance_accessed(FolderState& state, const std::string& path, const struct stat& st) {
  int64_t& at = state.accessed[path];
  at = std::max({at, secs_of(st.st_mtim), secs_of(st.st_atim)});
}

LocalIndexEntry index_entry(uint64_t size, int64_t mtime, std::string hash, const fsmeta::FileMeta& observed) {
  return LocalIndexEntry{size, mtime, std::move(hash), observed};
}

// The chunk's names and, when it is new to the folder, its sealing.
Result<std::pair<manifest::ChunkRef, bool>> name_chunk(const scan_parts::ReadShared& shared,
                                                       std::vector<uint8_t> plain) {
  manifest::ChunkRef ref;
  ref.chunk = Id::from_text_unchecked(chunk_seal::object_name(*shared.keys, plain));
  ref.size = plain.size();
  if (auto known = shared.reuse->find(ref.chunk.str()); known != shared.reuse->end() && known->second.size == ref.size) {
    ref.object = known->second.object;
    ref.epoch = known->second.epoch;
    return std::pair{std::move(ref), false};
  }
  const std::vector<uint8_t> packed = pack::pack(plain);
  auto sealed = BRIMLO_TRY(
      chunk_seal::seal_packed(*shared.keys, shared.vault_id, ref.chunk.str(), shared.epoch, plain.size(), packed));
  ref.object = Id::from_text_unchecked(hex::encode(crypto::blake3(sealed)));
  ref.epoch = shared.epoch;
  return std::pair{std::move(ref), true};
}

}  // namespace

Result<std::unique_ptr<io::Reader>> ScanHost::open_content(const std::filesystem::path& path) {
  auto reader = BRIMLO_TRY(io::FdReader::open(path.c_str()));
  return std::unique_ptr<io::Reader>(std::make_unique<io::FdReader>(std::move(reader)));
}

size_t ScanHost::threads() const { return WorkPool::default_threads(); }

chunking::ChunkerParams chunker_for(uint64_t size, const vault::FolderKeys& keys,
                                    const chunking::ChunkerParams& engine_params, uint8_t& chunking) {
  chunking::ChunkerParams p = engine_params;
  p.key = keys.chunker_seed().bytes();
  if (engine_params.key != std::array<uint8_t, 32>{} || engine_params.min != 262144 ||
      engine_params.avg != kMiB || engine_params.max != 4 * kMiB) {
    chunking = 0;
    return p;
  }
  chunking = 2;
  if (size < kMiB) {
    p.min = p.avg = p.max = kMiB;
  } else if (size < 32 * kMiB) {
    p.min = 256 * 1024, p.avg = kMiB, p.max = 4 * kMiB;
  } else if (size < 1024 * kMiB) {
    p.min = kMiB, p.avg = 4 * kMiB, p.max = 16 * kMiB;
  } else {
    p.min = 2 * kMiB, p.avg = 8 * kMiB, p.max = 16 * kMiB;
  }
  return p;
}

int64_t mtime_ns_of(int64_t seconds, int64_t nanoseconds) {
  if (seconds < 0 || nanoseconds < 0) return 0;
  int64_t out = 0;
  if (__builtin_mul_overflow(seconds, int64_t{1000000000}, &out) || __builtin_add_overflow(out, nanoseconds, &out))
    return 0;
  return out;
}

Result<bool> metadata_only_change(ScanHost& host, FolderState& state, const std::string& path,
                                  const fsmeta::FileMeta& observed, const std::optional<fsmeta::FileMeta>& seen,
                                  const fsmeta::Caps& caps) {
  auto it = state.files.find(path);
  if (it == state.files.end() || it->second.deleted) return false;
  std::optional<fsmeta::FileMeta> combined = fsmeta::combine(observed, seen, it->second.meta, caps);
  if (same_meta(combined, it->second.meta)) return false;
  const uint64_t tick = BRIMLO_TRY(host.tick());
  manifest::FileState next = it->second;
  next.version[host.device()] = tick;
  next.modified_by = host.device();
  next.modified_clock = tick;
  next.meta = std::move(combined);
  it->second = std::move(next);
  return true;
}

namespace scan_parts {

Result<ReadOutcome> read_content(const ReadShared& shared, const ReadJob& job) {
  ReadOutcome out;
  auto reader = shared.host->open_content(job.disk);
  if (!reader.ok()) return out;  // unreadable
  crypto::KeyedHasher content(shared.keys->dedup_key().bytes());
  const auto params = chunker_for(job.size, *shared.keys, shared.engine_params, out.chunking);
  auto chunker = chunking::Chunker::make(std::move(reader).value(), params);
  if (!chunker.ok()) return out;
  std::deque<std::future<Result<std::pair<manifest::ChunkRef, bool>>>> pending;
  auto take_oldest = [&]() -> Status {
    auto named = pending.front().get();
    pending.pop_front();
    if (!named.ok()) return std::move(named).error();
    out.chunks.push_back(std::move(named->first));
    out.fresh.push_back(named->second);
    return {};
  };
  uint64_t total = 0;
  bool read_failed = false;
  while (auto next = chunker->next()) {
    if (!next->ok()) {
      read_failed = true;
      break;
    }
    std::vector<uint8_t> plain = std::move(*next).value();
    content.update(plain);
    total += plain.size();
    if (pending.size() >= shared.chunk_window) BRIMLO_TRY(take_oldest());
    pending.push_back(shared.sealers->submit(
        [&shared, plain = std::move(plain)]() mutable { return name_chunk(shared, std::move(plain)); }));
  }
  // Sealing failures fail the scan, even when the read then failed too.
  while (!pending.empty()) BRIMLO_TRY(take_oldest());
  if (read_failed) return ReadOutcome{};
  struct stat after {};
  out.kind = ReadOutcome::Kind::Changed;
  if (::lstat(job.disk.c_str(), &after) != 0) return out;
  if (static_cast<uint64_t>(after.st_size) != job.size || mtime_ns_of(after.st_mtim.tv_sec, after.st_mtim.tv_nsec) != job.mtime ||
      total != job.size)
    return out;
  out.kind = ReadOutcome::Kind::Read;
  out.content_hash = hex::encode(content.finalize());
  return out;
}

namespace {

void build_reuse(Scan& s) {
  if (s.shared) return;
  auto reuse = std::make_shared<ReuseMap>();
  for (const auto* map : {&s.state.files, &s.state.pending_remote})
    for (const auto& [path, file] : *map)
      for (const auto& c : file.chunks) (*reuse)[c.chunk.str()] = c;
  const size_t threads = std::max<size_t>(s.host.threads(), 1);
  s.readers = std::make_unique<WorkPool>(threads);
  s.sealers = std::make_unique<WorkPool>(threads);
  ReadShared shared;
  shared.host = &s.host;
  shared.keys = &s.keys;
  shared.vault_id = s.host.vault_id();
  shared.epoch = s.keys.current_epoch();
  shared.engine_params = s.host.chunker_params();
  shared.reuse = std::move(reuse);
  shared.sealers = s.sealers.get();
  shared.chunk_window = std::max<size_t>(2, threads / 2);  // bounds the chunks held per file
  s.shared = std::move(shared);
}

// Step 7 of reading a file: the outcome recorded in the state.
Status record(Scan& s, Scan::Step& step, ReadOutcome outcome) {
  const std::string& path = step.path;
  if (outcome.kind == ReadOutcome::Kind::Unreadable) {
    s.state.unreadable.insert(path);
    return {};
  }
  if (outcome.kind == ReadOutcome::Kind::Changed) {
    if (step.old) s.new_index[path] = *step.old;
    log::debug(scan_parts::kTarget, {log::kv("folder", s.record.name)},
               "scan: {} changed while it was read; taken by a later scan", path);
    return {};
  }
  auto add_events = [&] {
    if (s.backup) return;
    for (size_t i = 0; i < outcome.chunks.size(); ++i)
      if (outcome.fresh[i]) {
        const auto& c = outcome.chunks[i];
        s.host.add_event(ledger::ChunkOnDevice{s.record.folder_id, c.chunk, c.object.str(), c.size});
      }
  };
  const LocalIndexEntry entry = index_entry(step.job.size, step.job.mtime, outcome.content_hash, step.observed);
  const manifest::FileState* live = live_record(s.state, path);
  if (live_plain(s.state, path) && live->content_hash == outcome.content_hash) {
    add_events();
    s.state.local_changes.erase(path);
    s.new_index[path] = entry;
    if (!s.receive_only) {
      const bool changed = BRIMLO_TRY(metadata_only_change(s.host, s.state, path, step.observed,
                                                           step.old ? step.old->meta_seen : std::nullopt, s.caps));
      if (changed) ++s.counts.changed, ++s.counts.metadata;
    }
    return {};
  }
  if (s.receive_only) {
    s.state.local_changes[path] = live ? ChangeKind::Modified : ChangeKind::Added;
    s.new_index[path] = entry;
    return {};
  }
  add_events();
  manifest::FileState next;
  next.path = path;
  next.meta = fsmeta::combine(step.observed, step.old ? step.old->meta_seen : std::nullopt,
                              live ? live->meta : std::nullopt, s.caps);
  const uint64_t tick = BRIMLO_TRY(s.host.tick());
  next.version = next_version(s.state, path, s.host.device(), tick);
  if (live_plain(s.state, path)) s.replaced.emplace_back(*live, tick);
  next.size = step.job.size;
  next.mtime = step.job.mtime;
  next.content_hash = outcome.content_hash;
  next.modified_by = s.host.device();
  next.modified_clock = tick;
  next.chunking = outcome.chunking;
  next.chunks = std::move(outcome.chunks);
  s.state.files[path] = std::move(next);
  s.new_index[path] = entry;
  ++s.counts.changed;
  return {};
}

}  // namespace

Status drain(Scan& s, bool all) {
  const size_t window = s.shared ? 2 * std::max<size_t>(s.host.threads(), 1) : 0;
  while (!s.steps.empty()) {
    Scan::Step& front = s.steps.front();
    if (front.outcome.valid()) {
      const bool ready = front.outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      if (!all && !ready && s.steps.size() <= window) return {};
      auto outcome = front.outcome.get();
      if (!outcome.ok()) return std::move(outcome).error();
      BRIMLO_TRY(record(s, front, std::move(outcome).value()));
    }
    s.steps.pop_front();
  }
  return {};
}

Status visit_file(Scan& s, const std::string& path, const std::filesystem::path& disk, const struct stat& st) {
  activity::advance_current(1);
  s.seen.insert(path);
  advance_accessed(s.state, path, st);
  Scan::Step step;
  step.path = path;
  step.observed = fsmeta::observe(disk, st, s.caps, s.meta, s.owner_names);
  if (auto old = s.state.local_index.find(path); old != s.state.local_index.end()) step.old = old->second;
  ++s.counts.scanned;
  step.job = ReadJob{disk, static_cast<uint64_t>(st.st_size), mtime_ns_of(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)};
  const bool same = step.old && step.old->size == step.job.size && step.old->mtime == step.job.mtime;
  const bool known = live_plain(s.state, path) || (s.receive_only && s.state.local_changes.contains(path));
  if (same && known) {
    // Unchanged content: no read. Earlier reads are recorded first, so that
    // ticks follow the walk.
    BRIMLO_TRY(drain(s, true));
    LocalIndexEntry entry = *step.old;
    entry.meta_seen = step.observed;
    s.new_index[path] = std::move(entry);
    if (!s.receive_only) {
      const bool changed =
          BRIMLO_TRY(metadata_only_change(s.host, s.state, path, step.observed, step.old->meta_seen, s.caps));
      if (changed) ++s.counts.changed, ++s.counts.metadata;
    }
    return {};
  }
  build_reuse(s);
  const ReadShared* shared = &*s.shared;
  ReadJob job = step.job;
  step.outcome = s.readers->submit([shared, job] { return read_content(*shared, job); });
  s.steps.push_back(std::move(step));
  return drain(s, false);
}

Status visit_link(Scan& s, const std::string& path, const std::filesystem::path& disk, const struct stat& st) {
  if (!s.meta.symlinks || !s.caps.symlinks) {
    s.kept.insert(path);
    return {};
  }
  std::optional<std::string> target = fsmeta::read_link(disk);
  if (!target) {
    s.kept.insert(path);
    return {};
  }
  BRIMLO_TRY(drain(s, true));
  activity::advance_current(1);
  s.seen.insert(path);
  const fsmeta::FileMeta observed = fsmeta::observe(disk, st, s.caps, s.meta, s.owner_names);
  std::optional<fsmeta::FileMeta> seen;
  if (auto old = s.state.local_index.find(path); old != s.state.local_index.end()) seen = old->second.meta_seen;
  const manifest::FileState* live = live_record(s.state, path);
  fsmeta::FileMeta meta = fsmeta::combine(observed, seen, live ? live->meta : std::nullopt, s.caps).value_or(fsmeta::FileMeta{});
  meta.v = 1;
  meta.mode.reset();
  meta.xattrs.reset();
  meta.symlink = *target;
  const std::string hash = fsmeta::link_hash(s.keys.dedup_key().bytes(), *target);
  const int64_t mtime = mtime_ns_of(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  const bool unchanged = live && live->content_hash == hash && same_meta(live->meta, meta);
  if (unchanged || s.receive_only) {
    if (!unchanged) s.state.local_changes[path] = live ? ChangeKind::Modified : ChangeKind::Added;
  } else {
    const uint64_t tick = BRIMLO_TRY(s.host.tick());
    manifest::FileState next;
    next.path = path;
    next.version = next_version(s.state, path, s.host.device(), tick);
    next.mtime = mtime;
    next.content_hash = hash;
    next.modified_by = s.host.device();
    next.modified_clock = tick;
    next.meta = meta;
    s.state.files[path] = std::move(next);
    ++s.counts.changed;
  }
  s.new_index[path] = index_entry(0, mtime, hash, observed);
  ++s.counts.scanned;
  return {};
}

}  // namespace scan_parts
}  // namespace brimlo::engine
