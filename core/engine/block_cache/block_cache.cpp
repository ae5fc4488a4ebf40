#include "core/engine/block_cache/block_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "core/chunk_seal.h"
#include "core/crypto.h"
#include "core/env/files.h"
#include "core/hex.h"
#include "core/pool_files.h"
#include "core/progress.h"
#include "core/storage.h"
#include "core/util.h"
#include "core/vault/folder_keys.h"

namespace brimlo::engine::block_cache {

namespace {

namespace fs = std::filesystem;

bool hashes_to(std::span<const uint8_t> bytes, std::string_view object) {
  return hex::encode(crypto::blake3(bytes)) == object;
}

std::optional<std::vector<uint8_t>> read_valid(const fs::path& path, std::string_view object) {
  auto text = env::read_file(path);
  if (!text.ok()) return std::nullopt;
  std::vector<uint8_t> bytes(text->begin(), text->end());
  if (!hashes_to(bytes, object)) return std::nullopt;
  return bytes;
}

}  // namespace

fs::path cache_dir(const fs::path& home) { return home / "block-cache"; }

fs::path cache_path(const fs::path& dir, std::string_view object) {
  return dir / "chunks" / std::string(object.substr(0, 2)) / std::string(object);
}

Status put_cached(const fs::path& dir, std::string_view object, std::span<const uint8_t> sealed) {
  const fs::path path = cache_path(dir, object);
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(path, ec)) && read_valid(path, object)) return {};
  if (!path.has_parent_path()) return Error("bad cache path");
  const fs::path parent = path.parent_path();
  fs::create_directories(parent, ec);
  if (ec) return Error::os(ec.value());
  const fs::path temp = util::temp_name(parent, object);
  env::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return Error::os(errno).context(fmt::format("create temporary file {}", temp.string()));
  if (int err = env::write_all(fd.get(), sealed)) return Error::os(err);
  if (int err = env::full_sync_retrying(fd.get())) return Error::os(err);
  if (::close(fd.release()) != 0) return Error::os(errno);
  fs::rename(temp, path, ec);
  if (ec) return Error::os(ec.value()).context(fmt::format("rename into {}", path.string()));
  return {};
}

std::optional<std::vector<uint8_t>> cached_object(const fs::path& dir, std::string_view object) {
  return read_valid(cache_path(dir, object), object);
}

bool cache_has(const fs::path& dir, std::string_view object) {
  const fs::path path = cache_path(dir, object);
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec)) && read_valid(path, object).has_value();
}

Result<Fetched> fetch_object(const fetch::ObjectPeers* peers, std::string_view object,
                             std::span<const fetch::NamedStorage> storages) {
  if (peers && !peers->empty())
    if (auto bytes = peers->get(object); bytes && hashes_to(*bytes, object)) return Fetched{"peer:", std::move(*bytes)};
  const std::string key = storage::chunk_key(object);
  std::optional<Error> needs_disk;
  for (const auto& named : storages) {
    auto got = named.storage->get_bounded(key, fetch::kMaxSealedBytes);
    if (!got.ok()) {
      const auto pool = pool_error(got.error());
      if (pool && pool->kind == PoolError::Kind::NeedsDisk) {
        if (!needs_disk) needs_disk = got.error();
        continue;
      }
      return std::move(got).error();
    }
    if (!got->has_value() || !hashes_to(**got, object)) continue;
    return Fetched{named.name, std::move(**got)};
  }
  if (needs_disk) return std::move(*needs_disk);
  return Error(fmt::format("chunk {} is not available on any readable storage", object.substr(0, 8)));
}

Status cache_file(const CacheJob& job, const manifest::FileState& file, PullReport& report) {
  uint64_t missing = 0;
  for (const auto& c : file.chunks)
    if (!cache_has(job.dir, c.object.str())) missing += c.size;
  if (missing > 0)
    BRIMLO_TRY(freespace::check(freespace::Place::folder(job.folder_name), job.dir, job.min_free, missing));
  auto transfer = progress::Transfer::start("download", job.folder_name, file.path, file.size);
  for (const auto& c : file.chunks) {
    const std::string object = c.object.str();
    if (!cache_has(job.dir, object)) {
      Fetched got = BRIMLO_TRY(fetch_object(job.peers, object, job.storages));
      // Opening proves the object is this chunk of this folder.
      BRIMLO_TRY(chunk_seal::open_chunk(job.keys, job.vault_id, c.chunk.str(), c.epoch, c.size, got.bytes));
      BRIMLO_TRY(put_cached(job.dir, object, got.bytes));
      if (got.source.size() >= 5 && got.source.starts_with("peer:")) {
        ++report.chunks_from_peers;
        report.bytes_from_peers += c.size;
      }
      ++report.chunks_downloaded;
      report.bytes_downloaded += c.size;
      if (job.add_event) job.add_event(ledger::ChunkOnDevice{job.folder_id, c.chunk, object, c.size});
    }
    transfer.advance(c.size);
  }
  return {};
}

void cache_wanted(const CacheJob& job, bool selective, FolderState& state, PullReport& report) {
  std::vector<manifest::FileState> wanted;
  for (const auto& [path, file] : state.files) {
    if (file.deleted || state.local_index.contains(path) || state.pending_remote.contains(path)) continue;
    if (selective && !state.pinned.contains(path)) continue;
    wanted.push_back(file);
  }
  manifest::sort_by_recency(wanted);
  for (const auto& file : wanted) {
    Status s = cache_file(job, file, report);
    if (s.ok()) {
      state.local_index[file.path] = LocalIndexEntry{file.size, file.mtime, file.content_hash, std::nullopt};
    } else if (s.error().has(ErrorKind::LowSpace)) {
      report.waiting_for_space(freespace::Place::folder(job.folder_name).label);
    } else {
      report.files_unavailable.push_back(fmt::format("{}: {}", file.path, s.error().full()));
    }
  }
}

Result<std::vector<uint8_t>> chunk_plain(const CacheJob& job, const manifest::ChunkRef& chunk, StorageSlot& slot,
                                         const std::function<Result<std::vector<fetch::NamedStorage>>()>& open) {
  const std::string object = chunk.object.str();
  auto sealed = cached_object(job.dir, object);
  if (!sealed) {
    if (!slot) slot = BRIMLO_TRY(open());
    Fetched got = BRIMLO_TRY(fetch_object(job.peers, object, *slot));
    sealed = std::move(got.bytes);
  }
  return chunk_seal::open_chunk(job.keys, job.vault_id, chunk.chunk.str(), chunk.epoch, chunk.size, *sealed);
}

}  // namespace brimlo::engine::block_cache
