// Bringing a table up to date: the chain checks of each writer's records,
// then one sequential rewrite of the whole file (old rows streamed, new ones
// sorted within the sort budget) moved over the old one.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "core/blockmap/sort.h"
#include "core/blockmap/table.h"
#include "core/crypto.h"
#include "core/util.h"

namespace brimlo::blockmap {
namespace {

using Entry = std::pair<BlockMap, Hash32>;
constexpr size_t kOutBuffer = 1'048'576;
constexpr uint32_t kNoPack = UINT32_MAX;

// The records accepted for one writer, in order.
struct Pending {
  uint16_t writer = 0;
  std::vector<const Entry*> records;
};

// The file being written: a large buffer, and every byte hashed on the way.
class Out {
 public:
  explicit Out(int fd) : fd_(fd) { buf_.reserve(kOutBuffer); }
  Status put(std::span<const uint8_t> bytes, bool hashed = true) {
    if (hashed) hasher_.update(bytes);
    if (buf_.size() + bytes.size() > kOutBuffer) BRIMLO_TRY(flush());
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
    return {};
  }
  Status flush() {
    if (int err = env::write_all(fd_, buf_)) return Error::os(err);
    buf_.clear();
    return {};
  }
  Hash32 hash() const { return hasher_.finalize(); }

 private:
  int fd_;
  std::vector<uint8_t> buf_;
  crypto::Hasher hasher_;
};

Result<env::UniqueFd> own_handle(const env::UniqueFd& file) {
  const int fd = ::fcntl(file.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Error::os(errno);
  return env::UniqueFd(fd);
}

// The old place rows of writers that were not rebased, with their new pack indexes.
class OldRows final : public Source<kRowBytes> {
 public:
  OldRows(env::UniqueFd fd, uint64_t offset, uint64_t count, const std::vector<bool>& rebased,
          const std::vector<uint32_t>& new_index)
      : in_(std::move(fd), offset, count), rebased_(rebased), new_index_(new_index) {}
  Result<bool> next(Row& out) override {
    while (BRIMLO_TRY(in_.next(out))) {
      const uint16_t w = le16(out.data() + place::kWriter);
      if (w < rebased_.size() && rebased_[w]) continue;
      const uint32_t p = le32(out.data() + place::kPackIndex);
      if (p >= new_index_.size() || new_index_[p] == kNoPack) return Error("a kept row lost its pack");
      put32(out.data() + place::kPackIndex, new_index_[p]);
      return true;
    }
    return false;
  }

 private:
  FixedReader<kRowBytes> in_;
  const std::vector<bool>& rebased_;
  const std::vector<uint32_t>& new_index_;
};

class OldMarks final : public Source<kRowBytes> {
 public:
  OldMarks(env::UniqueFd fd, uint64_t offset, uint64_t count, const std::vector<bool>& rebased)
      : in_(std::move(fd), offset, count), rebased_(rebased) {}
  Result<bool> next(Row& out) override {
    while (BRIMLO_TRY(in_.next(out))) {
      const uint16_t w = le16(out.data() + markrow::kWriter);
      if (w < rebased_.size() && rebased_[w]) continue;
      return true;
    }
    return false;
  }

 private:
  FixedReader<kRowBytes> in_;
  const std::vector<bool>& rebased_;
};

// What becomes of a record after the writer's state `st`, with the reason of a refusal.
struct Verdict {
  enum { Accept, Skip, Refuse } what = Accept;
  std::string message;
};

Verdict judge(const BlockMap& b, const WriterRow& st, const Id16& folder, const Id16& device) {
  if (b.folder != folder) return {Verdict::Refuse, "names another folder"};
  if (b.device != device) return {Verdict::Refuse, "names another writer"};
  if (auto lim = b.check_limits(65535); !lim.ok()) return {Verdict::Refuse, lim.error().full()};
  if (b.is_base()) return {b.seq > st.base ? Verdict::Accept : Verdict::Skip, {}};
  if (b.seq <= st.seq) return {Verdict::Skip, {}};
  if (st.seq == 0) return {Verdict::Refuse, "a delta without its base"};
  if (b.seq != st.seq + 1) return {Verdict::Refuse, fmt::format("record {} is missing", st.seq + 1)};
  if (b.base != st.base) return {Verdict::Refuse, fmt::format("a delta of base {}, not {}", b.base, st.base)};
  if (b.prev != st.hash) return {Verdict::Refuse, "prev does not name the record before"};
  return {};
}

}  // namespace

Result<ApplyReport> MapTable::apply(std::span<const MapUpdate> updates, const PackOwnership& owns) {
  ApplyReport report;
  std::vector<WriterRow> ws = writers;
  std::vector<bool> rebased(ws.size(), false);
  std::vector<Pending> pending;
  std::map<uint16_t, size_t> pending_at;

  for (const auto& u : updates) {
    auto found = std::find_if(ws.begin(), ws.end(), [&](const WriterRow& w) { return w.device == u.device; });
    if (found == ws.end()) {
      if (ws.size() >= kMaxWriters) return Error::fmt("more than {} writers in one folder", kMaxWriters);
      ws.push_back(WriterRow{u.device, 0, 0, {}});
      rebased.push_back(false);
      found = ws.end() - 1;
    }
    const auto w = static_cast<uint16_t>(found - ws.begin());

    std::vector<const Entry*> recs;
    for (const auto& r : u.records) recs.push_back(&r);
    std::stable_sort(recs.begin(), recs.end(), [](auto* a, auto* b) { return a->first.seq < b->first.seq; });
    auto last_base = std::find_if(recs.rbegin(), recs.rend(), [](auto* r) { return r->first.is_base(); });
    if (last_base != recs.rend()) recs.erase(recs.begin(), std::prev(last_base.base()));

    WriterRow st = ws[w];
    bool now_rebased = false;
    std::vector<const Entry*> accepted;
    for (const Entry* r : recs) {
      const Verdict v = judge(r->first, st, folder, u.device);
      if (v.what == Verdict::Refuse) {
        report.refused.push_back({u.device, r->first.seq, v.message});
        break;
      }
      if (v.what == Verdict::Skip) continue;
      st.seq = r->first.seq;
      st.hash = r->second;
      if (r->first.is_base()) {
        st.base = r->first.seq;
        now_rebased = true;
        accepted.clear();
      }
      accepted.push_back(r);
    }
    if (accepted.empty()) continue;
    report.applied += accepted.size();
    ws[w] = st;
    auto [at, fresh] = pending_at.try_emplace(w, pending.size());
    if (fresh) pending.push_back(Pending{w, {}});
    auto& list = pending[at->second].records;
    if (now_rebased) {
      rebased[w] = true;
      list = std::move(accepted);
    } else {
      list.insert(list.end(), accepted.begin(), accepted.end());
    }
  }
  if (report.applied == 0) return report;

  // ---- The rewrite ----
  const std::filesystem::path dir = path.parent_path();
  if (dir.empty()) return Error("table path without a directory");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error(ec.message(), ErrorKind::Io, ec.value()).context(fmt::format("create {}", dir.string()));
  if (rows > 0 && !file.valid()) return Error("empty table");

  // Old packs that a surviving row still names.
  std::vector<bool> kept(packs.size(), false);
  if (rows > 0) {
    FixedReader<kRowBytes> old(BRIMLO_TRY(own_handle(file)), row_section(), rows);
    Row row;
    while (BRIMLO_TRY(old.next(row))) {
      const uint16_t w = le16(row.data() + place::kWriter);
      const uint32_t p = le32(row.data() + place::kPackIndex);
      if (p < kept.size() && !(w < rebased.size() && rebased[w])) kept[p] = true;
    }
  }
  std::map<Hash32, uint8_t> classes;
  for (size_t i = 0; i < packs.size(); ++i)
    if (kept[i]) classes.emplace(packs[i].pack, packs[i].size_class);
  for (const auto& pw : pending)
    for (const Entry* r : pw.records)
      for (const auto& e : r->first.entries) classes.emplace(r->first.packs[e.pack_index].pack, r->first.packs[e.pack_index].size_class);
  if (classes.size() > UINT32_MAX) return Error("too many packs in one table");
  std::vector<PackRef> new_packs;
  std::map<Hash32, uint32_t> index_of;
  new_packs.reserve(classes.size());
  for (const auto& [name, cls] : classes) {
    index_of.emplace_hint(index_of.end(), name, static_cast<uint32_t>(new_packs.size()));
    new_packs.push_back({name, cls});
  }
  std::vector<uint32_t> old_to_new(packs.size(), kNoPack);
  for (size_t i = 0; i < packs.size(); ++i)
    if (kept[i]) old_to_new[i] = index_of.at(packs[i].pack);

  const uint64_t limit = std::max<uint64_t>(sort_budget, 1);
  const std::string stem = record::hex16(folder);
  Sorter<kRowBytes> row_sort(dir / (stem + ".rows"), cmp_row, limit);
  Sorter<kRowBytes> mark_sort(dir / (stem + ".marks"), cmp_mark, limit);
  Sorter<kChunkKeyBytes> chunk_sort(dir / (stem + ".chunks"), cmp_chunk_key, limit);

  for (const auto& pw : pending) {
    for (const Entry* r : pw.records) {
      const BlockMap& b = r->first;
      for (const auto& e : b.entries) {
        const PackRef& pk = b.packs[e.pack_index];
        if (classes.at(pk.pack) != pk.size_class) continue;  // the pack is known under another class
        BRIMLO_TRY(row_sort.push(place::make(e, index_of.at(pk.pack), pw.writer)));
        ++report.rows;
      }
      for (const auto& m : b.marks) {
        if (!index_of.contains(m.pack) && !(owns && owns(m.pack))) {
          ++report.marks_dropped;
          continue;
        }
        BRIMLO_TRY(mark_sort.push(markrow::make(m, pw.writer, b.clock, b.seq)));
        ++report.marks;
      }
    }
  }

  std::unique_ptr<Source<kRowBytes>> old_rows, old_marks;
  if (file.valid() && rows > 0)
    old_rows = std::make_unique<OldRows>(BRIMLO_TRY(own_handle(file)), row_section(), rows, rebased, old_to_new);
  if (file.valid() && marks > 0)
    old_marks = std::make_unique<OldMarks>(BRIMLO_TRY(own_handle(file)), mark_section(), marks, rebased);

  std::filesystem::path tmp = path;
  tmp += ".tmp";
  const int fd = env::file_calls().open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Error::os(-fd).context(fmt::format("create {}", tmp.string()));
  env::UniqueFd out_file(fd);
  util::RemoveOnDrop guard(tmp);
  Out out(out_file.get());

  for (const auto& w : ws) {
    std::array<uint8_t, kWriterRowBytes> row{};
    std::memcpy(row.data(), w.device.data(), 16);
    put64(row.data() + 16, w.base);
    put64(row.data() + 24, w.seq);
    std::memcpy(row.data() + 32, w.hash.data(), 32);
    BRIMLO_TRY(out.put(row));
  }
  for (const auto& p : new_packs) {
    std::array<uint8_t, kPackRowBytes> row{};
    std::memcpy(row.data(), p.pack.data(), 32);
    row[32] = p.size_class;
    BRIMLO_TRY(out.put(row));
  }
  uint64_t new_rows = 0;
  {
    auto merged = BRIMLO_TRY(std::move(row_sort).merge(std::move(old_rows)));
    while (auto row = BRIMLO_TRY(merged.next_record())) {
      if (new_rows == kMaxRows) return Error::fmt("more than {} places in one table", kMaxRows);
      BRIMLO_TRY(out.put(*row));
      ChunkKey key{};
      std::memcpy(key.data(), row->data() + place::kChunk, 32);
      std::memcpy(key.data() + 32, row->data() + place::kEpoch, 4);
      put32(key.data() + 36, static_cast<uint32_t>(new_rows));
      BRIMLO_TRY(chunk_sort.push(key));
      ++new_rows;
    }
  }
  {
    auto merged = BRIMLO_TRY(std::move(chunk_sort).merge());
    while (auto key = BRIMLO_TRY(merged.next_record())) BRIMLO_TRY(out.put(std::span(key->data() + 36, 4)));
  }
  uint64_t new_marks = 0;
  {
    auto merged = BRIMLO_TRY(std::move(mark_sort).merge(std::move(old_marks)));
    while (auto row = BRIMLO_TRY(merged.next_record())) {
      BRIMLO_TRY(out.put(*row));
      ++new_marks;
    }
  }
  std::array<uint8_t, 64> footer{};
  std::memcpy(footer.data(), "BBMT", 4);
  put16(footer.data() + 4, kTableVersion);
  std::memcpy(footer.data() + 8, folder.data(), 16);
  put32(footer.data() + 24, static_cast<uint32_t>(ws.size()));
  put32(footer.data() + 28, static_cast<uint32_t>(new_packs.size()));
  put64(footer.data() + 32, new_rows);
  put64(footer.data() + 40, new_marks);
  BRIMLO_TRY(out.put(footer));
  const Hash32 hash = out.hash();
  BRIMLO_TRY(out.put(hash, false));
  BRIMLO_TRY(out.flush());
  if (int err = env::full_sync_retrying(out_file.get())) return Error::os(err);
  if (int err = out_file.reset()) return Error::os(err);

  file.reset();
  guard.take();  // a failed rename leaves the file for the next rewrite to truncate
  if (int err = env::file_calls().rename(tmp.c_str(), path.c_str()); err < 0)
    return Error::os(-err).context(fmt::format("rename {} to {}", tmp.string(), path.string()));
  env::sync_dir(dir);
  const int reopened = env::file_calls().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (reopened < 0) return Error::os(-reopened).context(fmt::format("open {}", path.string()));
  file = env::UniqueFd(reopened);
  writers = std::move(ws);
  packs = std::move(new_packs);
  rows = new_rows;
  marks = new_marks;
  return report;
}

}  // namespace brimlo::blockmap
