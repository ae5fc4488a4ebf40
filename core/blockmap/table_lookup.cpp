// The questions asked of a table: binary searches over the sorted place and
// mark rows, and whole scans, all with positioned reads of the open file.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "core/blockmap/sort.h"
#include "core/blockmap/table.h"
#include "core/hex.h"
#include "core/ledger3/store_files.h"
#include "core/log.h"

namespace brimlo::blockmap {
namespace {

constexpr std::string_view kTarget = "brimlo::blockmap::table";

// Every stored row of a section, read sequentially through a small buffer.
template <typename F>
Status each_stored(const MapTable& t, uint64_t offset, uint64_t count, F&& f) {
  if (count == 0) return {};
  if (!t.file.valid()) return Error("empty table");
  const int fd = ::fcntl(t.file.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Error::os(errno);
  FixedReader<kRowBytes> in(env::UniqueFd(fd), offset, count);
  Row row;
  uint64_t n = 0;
  while (BRIMLO_TRY(in.next(row))) {
    BRIMLO_TRY(f(row));
    ++n;
  }
  if (n < count) return Error("failed to fill whole buffer: unexpected end of file", ErrorKind::Io);
  return {};
}

}  // namespace

std::optional<uint16_t> MapTable::writer_index(const Id16& device) const {
  for (size_t i = 0; i < writers.size(); ++i)
    if (writers[i].device == device) return static_cast<uint16_t>(i);
  return std::nullopt;
}

Status MapTable::read_row(uint64_t i, Row& out) const {
  if (!file.valid()) return Error("empty table");
  return read_at(file.get(), out, row_section() + i * kRowBytes);
}

Status MapTable::read_mark(uint64_t i, Row& out) const {
  if (!file.valid()) return Error("empty table");
  return read_at(file.get(), out, mark_section() + i * kRowBytes);
}

Result<MapRow> MapTable::decode_row(const uint8_t* row) const {
  const uint32_t p = le32(row + place::kPackIndex);
  if (p >= packs.size()) return Error::fmt("a row names pack {} of {}", p, packs.size());
  const uint16_t w = le16(row + place::kWriter);
  if (w >= writers.size()) return Error::fmt("a row names writer {}", w);
  MapRow r;
  std::memcpy(r.object.data(), row, 32);
  std::memcpy(r.chunk.data(), row + place::kChunk, 32);
  r.device = writers[w].device;
  r.pack = packs[p].pack;
  r.size_class = packs[p].size_class;
  r.offset = le32(row + place::kOffset);
  r.len = le32(row + place::kLen);
  r.size = le32(row + place::kSize);
  r.epoch = le32(row + place::kEpoch);
  r.flags = row[place::kFlags];
  return r;
}

Result<MarkRow> MapTable::decode_mark(const uint8_t* row) const {
  const uint16_t w = le16(row + markrow::kWriter);
  if (w >= writers.size()) return Error::fmt("a mark names writer {}", w);
  const uint8_t kind = row[markrow::kKind];
  if (kind < 1 || kind > 3) return Error::fmt("mark kind {}", kind);
  MarkRow m;
  std::memcpy(m.pack.data(), row, 32);
  std::memcpy(m.object.data(), row + markrow::kObject, 32);
  m.device = writers[w].device;
  m.clock = le64(row + markrow::kClock);
  m.seq = le64(row + markrow::kSeq);
  m.offset = le32(row + markrow::kOffset);
  m.kind = static_cast<MarkKind>(kind);
  return m;
}

std::optional<Result<MapRow>> RowScan::next() {
  if (at_ >= table_.rows) return std::nullopt;
  Row row;
  if (auto st = table_.read_row(at_, row); !st.ok()) {
    at_ = table_.rows;
    return Result<MapRow>(std::move(st).error());
  }
  ++at_;
  return table_.decode_row(row.data());
}

Result<std::vector<MapRow>> MapTable::rows_of(const Hash32& object) const {
  std::vector<MapRow> out;
  if (rows == 0) return out;
  uint64_t lo = 0, hi = rows;
  Row row;
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    BRIMLO_TRY(read_row(mid, row));
    if (std::memcmp(row.data(), object.data(), 32) < 0) lo = mid + 1;
    else hi = mid;
  }
  for (uint64_t i = lo; i < rows; ++i) {
    BRIMLO_TRY(read_row(i, row));
    if (std::memcmp(row.data(), object.data(), 32) != 0) break;
    out.push_back(BRIMLO_TRY(decode_row(row.data())));
  }
  return out;
}

Result<std::vector<MapRow>> MapTable::rows_by(const Id16& device) const {
  std::vector<MapRow> out;
  const auto w = writer_index(device);
  if (!w) return out;
  auto st = each_stored(*this, row_section(), rows, [&](const Row& row) -> Status {
    if (le16(row.data() + place::kWriter) == *w) out.push_back(BRIMLO_TRY(decode_row(row.data())));
    return {};
  });
  if (!st.ok()) return std::move(st).error();
  return out;
}

Result<std::vector<MarkRow>> MapTable::marks_at(const Hash32& pack, uint32_t offset) const {
  std::vector<MarkRow> out;
  if (marks == 0) return out;
  auto before = [&](const Row& row) {
    if (int c = std::memcmp(row.data(), pack.data(), 32)) return c < 0;
    return le32(row.data() + markrow::kOffset) < offset;
  };
  uint64_t lo = 0, hi = marks;
  Row row;
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    BRIMLO_TRY(read_mark(mid, row));
    if (before(row)) lo = mid + 1;
    else hi = mid;
  }
  for (uint64_t i = lo; i < marks; ++i) {
    BRIMLO_TRY(read_mark(i, row));
    if (std::memcmp(row.data(), pack.data(), 32) != 0 || le32(row.data() + markrow::kOffset) != offset) break;
    out.push_back(BRIMLO_TRY(decode_mark(row.data())));
  }
  std::stable_sort(out.begin(), out.end(), [](const MarkRow& a, const MarkRow& b) {
    if (a.clock != b.clock) return a.clock < b.clock;
    if (a.device != b.device) return a.device < b.device;
    return a.kind < b.kind;
  });
  return out;
}

Result<std::vector<MarkRow>> MapTable::marks_by(const Id16& device) const {
  std::vector<MarkRow> out;
  const auto w = writer_index(device);
  if (!w) return out;
  auto st = each_stored(*this, mark_section(), marks, [&](const Row& row) -> Status {
    if (le16(row.data() + markrow::kWriter) == *w) out.push_back(BRIMLO_TRY(decode_mark(row.data())));
    return {};
  });
  if (!st.ok()) return std::move(st).error();
  return out;
}

Result<MarkState> MapTable::mark_state(const Hash32& pack, uint32_t offset) const {
  MarkState s;
  // In (clock, device) order, so the last Unreferenced or Revived one is the newest.
  for (const auto& m : BRIMLO_TRY(marks_at(pack, offset))) {
    if (m.kind == MarkKind::Lost) s.lost = true;
    else s.newest = static_cast<uint8_t>(m.kind);
  }
  return s;
}

Result<std::vector<Place>> MapTable::places_of(const Hash32& object) const {
  std::vector<std::pair<bool, Place>> found;
  for (const auto& r : BRIMLO_TRY(rows_of(object))) {
    const bool marked = (r.flags & 1) != 0 || BRIMLO_TRY(mark_state(r.pack, r.offset)).marked();
    found.emplace_back(marked, Place{r.pack, r.offset, r.len});
  }
  std::stable_sort(found.begin(), found.end());
  // A place given both unmarked and marked stays in both groups.
  found.erase(std::unique(found.begin(), found.end()), found.end());
  std::vector<Place> out;
  for (const auto& [marked, place] : found) out.push_back(place);
  return out;
}

void MapTable::log_error(const Error& e) const {
  log::warn(kTarget, "block map table {}: {:#}", path.string(), e);
}

std::vector<Place> MapTable::view_places_of(const Hash32& object) const {
  auto r = places_of(object);
  if (r.ok()) return std::move(r).value();
  log_error(r.error());
  return {};
}

bool MapTable::view_is_marked(const Place& place) const {
  auto r = mark_state(place.pack, place.offset);
  if (r.ok()) return r->marked();
  log_error(r.error());
  return false;
}

std::vector<packs::PackLoc> MapTable::source_places(std::string_view object) const {
  const auto id = ledger3::store_files::hash_from_hex(object);
  if (!id) return {};
  auto found = rows_of(*id);
  if (!found.ok()) {
    log_error(found.error());
    return {};
  }
  std::vector<std::pair<bool, packs::PackLoc>> locs;
  for (const auto& r : *found) {
    auto state = mark_state(r.pack, r.offset);
    const bool marked = (r.flags & 1) != 0 || !state.ok() || state->marked();
    locs.emplace_back(marked, packs::PackLoc{hex::encode(r.pack), r.offset, r.len,
                                             packs::class_size(r.size_class).value_or(0)});
  }
  std::stable_sort(locs.begin(), locs.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first, a.second.pack, a.second.offset, a.second.len, a.second.pack_len) <
           std::tie(b.first, b.second.pack, b.second.offset, b.second.len, b.second.pack_len);
  });
  std::vector<packs::PackLoc> out;
  for (auto& [marked, loc] : locs)
    if (out.empty() || !(out.back() == loc)) out.push_back(std::move(loc));
  return out;
}

bool MapTable::source_is_live(std::string_view object, const packs::PackLoc& loc) const {
  const auto id = ledger3::store_files::hash_from_hex(object);
  const auto pack = ledger3::store_files::hash_from_hex(loc.pack);
  if (!id || !pack) return false;
  auto found = rows_of(*id);
  if (!found.ok()) return false;
  for (const auto& r : *found) {
    if (r.pack != *pack || r.offset != loc.offset || (r.flags & 1) != 0) continue;
    auto state = mark_state(r.pack, r.offset);
    if (state.ok() && !state->marked()) return true;
  }
  return false;
}

}  // namespace brimlo::blockmap
