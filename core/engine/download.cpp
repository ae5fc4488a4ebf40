#include "core/engine/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/blockmap/table.h"
#include "core/chunk_seal.h"
#include "core/env/files.h"
#include "core/fsmeta.h"
#include "core/util.h"
#include "core/vault/folder_keys.h"

namespace brimlo::engine::download {

namespace {

namespace fs = std::filesystem;

Error not_available(const manifest::ChunkRef& block) {
  return Error(fmt::format("chunk {} is not available on any readable storage", block.chunk.str().substr(0, 8)));
}

// The file being written, strictly in block order.
class Writer {
 public:
  Writer(const Request& r, util::TempFile temp, PullReport& counts)
      : r_(r), temp_(std::move(temp)), counts_(counts) {}

  const fs::path& path() const { return temp_.path; }
  int fd() const { return temp_.file.get(); }
  uint64_t offset() const { return offset_; }

  // A repeat of a block this file already holds: read back from the
  // temporary file and checked like any local copy.
  Status copy_repeat(const manifest::ChunkRef& block, uint64_t at) {
    if (!reader_.valid()) {
      reader_ = env::UniqueFd(::open(temp_.path.c_str(), O_RDONLY | O_CLOEXEC));
      if (!reader_.valid()) return Error::os(errno);
    }
    std::vector<uint8_t> plain(block.size);
    BRIMLO_TRY(blockmap::read_at(reader_.get(), plain, at));
    if (chunk_seal::object_name(r_.keys, plain) != block.chunk.str())
      return Error(fmt::format("chunk {} read back from {} does not match", block.chunk.str().substr(0, 8),
                               temp_.path.string()));
    BRIMLO_TRY(write(plain));
    ++counts_.chunks_reused_local;
    counts_.bytes_reused_local += block.size;
    return {};
  }

  Status hand_over(const manifest::ChunkRef& block, fetch::Fetched fetched) {
    if (auto* failed = std::get_if<fetch::Failed>(&fetched)) return std::move(failed->error);
    if (auto* pool = std::get_if<fetch::PoolFailed>(&fetched)) return std::move(pool->error);
    if (std::holds_alternative<fetch::Missing>(fetched)) return not_available(block);
    auto& sealed = std::get<fetch::Sealed>(fetched);
    if (sealed.from_peer) ++counts_.chunks_from_peers;
    auto plain = BRIMLO_TRY(
        chunk_seal::open_chunk(r_.keys, r_.vault_id, block.chunk.str(), block.epoch, block.size, sealed.bytes));
    // Never trust a recorded size over what the block holds.
    if (plain.size() != block.size)
      return Error(fmt::format("chunk {} holds {} bytes, not {}", block.chunk.str().substr(0, 8), plain.size(),
                               block.size));
    BRIMLO_TRY(write(plain));
    ++counts_.chunks_downloaded;
    counts_.bytes_downloaded += block.size;
    if (sealed.from_peer) counts_.bytes_from_peers += block.size;
    return {};
  }

 private:
  Status write(std::span<const uint8_t> plain) {
    if (int err = env::write_all(temp_.file.get(), plain)) return Error::os(err);
    offset_ += plain.size();
    return {};
  }

  const Request& r_;
  util::TempFile temp_;
  PullReport& counts_;
  env::UniqueFd reader_;
  uint64_t offset_ = 0;
};

Status prepare_parent(const fs::path& target) {
  const fs::path parent = target.has_parent_path() ? target.parent_path() : target;
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return Error::os(ec.value());
  const auto status = fs::symlink_status(parent, ec);
  if (!ec && fs::is_symlink(status))
    return Error(fmt::format("{} is a symbolic link; files are not written through links", parent.string()));
  return {};
}

Status write_blocks(const Request& r, Writer& w) {
  const auto& blocks = r.file.chunks;
  std::map<std::string, uint64_t> written;  // block id to its offset in this file
  size_t i = 0;
  while (i < blocks.size()) {
    if (auto it = written.find(blocks[i].chunk.str()); it != written.end()) {
      BRIMLO_TRY(w.copy_repeat(blocks[i], it->second));
      ++i;
      continue;
    }
    // A run of blocks not yet held, each distinct; a repeat starts the next pass.
    size_t end = i + 1;
    std::set<std::string> in_run{blocks[i].chunk.str()};
    while (end < blocks.size() && !written.contains(blocks[end].chunk.str()) &&
           in_run.insert(blocks[end].chunk.str()).second)
      ++end;
    const auto run = std::span(blocks).subspan(i, end - i);
    std::vector<uint64_t> offsets;
    uint64_t at = w.offset();
    for (const auto& b : run) {
      offsets.push_back(at);
      at += b.size;
    }
    if (run.size() == 1) {
      BRIMLO_TRY(w.hand_over(run[0], fetch::fetch_object(r.peers, run[0].object.str(), r.storages, r.stats)));
    } else {
      BRIMLO_TRY(fetch::fetch_in_order(run, r.peers, r.storages, r.stats,
                                       [&](size_t, const manifest::ChunkRef& b, fetch::Fetched f) {
                                         return w.hand_over(b, std::move(f));
                                       }));
    }
    for (size_t k = 0; k < run.size(); ++k) written.emplace(run[k].chunk.str(), offsets[k]);
    i = end;
  }
  return {};
}

}  // namespace

Status download_file(const Request& r, PullReport& counts) {
  BRIMLO_TRY(freespace::check(r.place, r.target, r.min_free, r.file.size));
  BRIMLO_TRY(prepare_parent(r.target));
  auto temp = util::temp_beside(r.target, "tmp");
  if (!temp.ok()) return std::move(temp).error().context(fmt::format("create a temporary file for {}", r.target.string()));
  util::RemoveOnDrop remove(temp->path);
  Writer w(r, std::move(temp).value(), counts);
  BRIMLO_TRY(write_blocks(r, w));

  if (r.file.mtime > 0) {
    const timespec times[2] = {{0, UTIME_OMIT},
                               {static_cast<time_t>(r.file.mtime / 1'000'000'000),
                                static_cast<long>(r.file.mtime % 1'000'000'000)}};
    (void)::futimens(w.fd(), times);
  }
  if (int err = env::full_sync_retrying(w.fd())) return Error::os(err);
  util::set_final_mode(w.fd(), r.mode);

  const bool replaceable = r.guard == PlaceGuard::Absent   ? !present(r.target)
                          : r.guard == PlaceGuard::Index ? disk_matches_index(r.target, r.index ? std::optional(*r.index)
                                                                                                : std::nullopt)
                                                         : true;
  if (!replaceable) return Error("changed while syncing; nothing was overwritten");
  if (r.aside) BRIMLO_TRY(r.aside->move_away());
  fsmeta::make_replaceable(r.target);
  std::error_code ec;
  fs::rename(w.path(), r.target, ec);
  if (ec) {
    if (r.aside) r.aside->put_back();
    return Error::os(ec.value());
  }
  (void)remove.take();
  return {};
}

}  // namespace brimlo::engine::download
