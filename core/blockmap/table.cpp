// The table file: its row layouts and orders, and opening it with every check.
#include "core/blockmap/table.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "core/crypto.h"
#include "core/log.h"

namespace brimlo::blockmap {
namespace {

constexpr std::string_view kMagic = "BBMT";
constexpr uint64_t kHashPiece = 1'048'576;

template <typename T>
int three_way(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

Row place::make(const MapEntry& e, uint32_t pack_index, uint16_t writer) {
  Row r{};
  std::memcpy(r.data(), e.object.data(), 32);
  std::memcpy(r.data() + kChunk, e.chunk.data(), 32);
  put32(r.data() + kPackIndex, pack_index);
  put32(r.data() + kOffset, e.offset);
  put32(r.data() + kLen, e.len);
  put32(r.data() + kSize, e.size);
  put32(r.data() + kEpoch, e.epoch);
  put16(r.data() + kWriter, writer);
  r[kFlags] = e.flags;
  return r;
}

Row markrow::make(const Mark& m, uint16_t writer, uint64_t clock, uint64_t seq) {
  Row r{};
  std::memcpy(r.data(), m.pack.data(), 32);
  put32(r.data() + kOffset, m.offset);
  std::memcpy(r.data() + kObject, m.object.data(), 32);
  r[kKind] = m.kind;
  put16(r.data() + kWriter, writer);
  put64(r.data() + kClock, clock);
  put64(r.data() + kSeq, seq);
  return r;
}

int cmp_row(const uint8_t* a, const uint8_t* b) {
  if (int c = std::memcmp(a, b, 32)) return c;
  if (int c = three_way(le32(a + place::kPackIndex), le32(b + place::kPackIndex))) return c;
  if (int c = three_way(le32(a + place::kOffset), le32(b + place::kOffset))) return c;
  if (int c = three_way(le16(a + place::kWriter), le16(b + place::kWriter))) return c;
  return std::memcmp(a, b, kRowBytes);
}

int cmp_mark(const uint8_t* a, const uint8_t* b) {
  if (int c = std::memcmp(a, b, 32)) return c;
  if (int c = three_way(le32(a + markrow::kOffset), le32(b + markrow::kOffset))) return c;
  if (int c = three_way(le64(a + markrow::kClock), le64(b + markrow::kClock))) return c;
  if (int c = three_way(le16(a + markrow::kWriter), le16(b + markrow::kWriter))) return c;
  return std::memcmp(a, b, kRowBytes);
}

int cmp_chunk_key(const uint8_t* a, const uint8_t* b) {
  if (int c = std::memcmp(a, b, 32)) return c;
  if (int c = three_way(le32(a + 32), le32(b + 32))) return c;
  return three_way(le32(a + 36), le32(b + 36));
}

std::filesystem::path table_path(const std::filesystem::path& dir, const Id16& folder) {
  return dir / "maps" / (record::hex16(folder) + ".tbl");
}

Status read_at(int fd, std::span<uint8_t> buf, uint64_t offset) {
  size_t done = 0;
  while (done < buf.size()) {
    const size_t want = std::min<size_t>(buf.size() - done, INT_MAX);
    const ssize_t n = ::pread(fd, buf.data() + done, want, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::os(errno);
    }
    if (n == 0) return Error("failed to fill whole buffer: unexpected end of file", ErrorKind::Io);
    done += static_cast<size_t>(n);
  }
  return {};
}

namespace {

// Steps 2 to 9 of opening: the file's checks and its in-memory rows.
Status load(MapTable& t, int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return Error::os(errno);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size < kFooterBytes) return Error::fmt("{} bytes, shorter than a footer", size);
  std::array<uint8_t, kFooterBytes> f{};
  BRIMLO_TRY(read_at(fd, f, size - kFooterBytes));
  if (std::memcmp(f.data(), kMagic.data(), 4) != 0 || le16(f.data() + 4) != kTableVersion)
    return Error::fmt("not a block map table of version {}", kTableVersion);
  if (std::memcmp(f.data() + 8, t.folder.data(), 16) != 0) return Error("a table of another folder");
  const uint64_t w = le32(f.data() + 24), p = le32(f.data() + 28), r = le64(f.data() + 32), m = le64(f.data() + 40);
  uint64_t total = 0, part = 0;
  bool overflow = __builtin_mul_overflow(r, kRowBytes + kChunkIndexBytes, &total);
  overflow |= __builtin_mul_overflow(m, kRowBytes, &part) || __builtin_add_overflow(total, part, &total);
  overflow |= __builtin_add_overflow(total, w * kWriterRowBytes + p * kPackRowBytes + kFooterBytes, &total);
  if (overflow || w > kMaxWriters || r > kMaxRows || total != size)
    return Error("sizes in the footer do not match the file");

  crypto::Hasher hasher;
  std::vector<uint8_t> piece(static_cast<size_t>(std::min(kHashPiece, size)));
  for (uint64_t at = 0; at < size - 32;) {
    const uint64_t n = std::min<uint64_t>(piece.size(), size - 32 - at);
    BRIMLO_TRY(read_at(fd, std::span(piece).first(n), at));
    hasher.update(std::span(piece).first(n));
    at += n;
  }
  const Hash32 hash = hasher.finalize();
  if (std::memcmp(hash.data(), f.data() + 64, 32) != 0) return Error("hash does not match");

  std::vector<uint8_t> head(w * kWriterRowBytes + p * kPackRowBytes);
  BRIMLO_TRY(read_at(fd, head, 0));
  std::vector<WriterRow> writers(w);
  for (uint64_t i = 0; i < w; ++i) {
    const uint8_t* row = head.data() + i * kWriterRowBytes;
    std::memcpy(writers[i].device.data(), row, 16);
    writers[i].base = le64(row + 16);
    writers[i].seq = le64(row + 24);
    std::memcpy(writers[i].hash.data(), row + 32, 32);
  }
  std::vector<PackRef> packs(p);
  for (uint64_t i = 0; i < p; ++i) {
    const uint8_t* row = head.data() + w * kWriterRowBytes + i * kPackRowBytes;
    std::memcpy(packs[i].pack.data(), row, 32);
    packs[i].size_class = row[32];
    if (i > 0 && !(packs[i - 1].pack < packs[i].pack)) return Error("pack table not sorted");
  }
  t.writers = std::move(writers);
  t.packs = std::move(packs);
  t.rows = r;
  t.marks = m;
  return {};
}

}  // namespace

Result<MapTable> MapTable::open(const std::filesystem::path& path, const Id16& folder) {
  MapTable t;
  t.path = path;
  t.folder = folder;
  const int fd = env::file_calls().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd == -ENOENT) return t;
  if (fd < 0) return Error::os(-fd).context(fmt::format("open {}", path.string()));
  env::UniqueFd file(fd);
  if (auto st = load(t, file.get()); !st.ok()) {
    log::warn("brimlo::blockmap::table", "block map table {} is unusable, rebuilding: {:#}", path.string(), st.error());
    MapTable empty;
    empty.path = path;
    empty.folder = folder;
    return empty;
  }
  t.file = std::move(file);
  return t;
}

}  // namespace brimlo::blockmap
