#include "core/blockmap/table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "core/crypto.h"
#include "tests/support/blockmap_fixtures.h"
#include "tests/support/fault_files.h"
#include "tests/support/log_capture.h"
#include "tests/support/testdata.h"

namespace brimlo::blockmap {
namespace {

using namespace brimlo::testing;
using namespace brimlo::testing::maps;

std::vector<uint8_t> file_bytes(const std::filesystem::path& p) {
  auto s = testing::read_file(p.string());
  return {s.begin(), s.end()};
}
void write_bytes(const std::filesystem::path& p, const std::vector<uint8_t>& b) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
// Replaces the last 32 bytes with the hash of everything before them.
void reseal(std::vector<uint8_t>& b) {
  const Hash32 hash = crypto::blake3(std::span(b).first(b.size() - 32));
  std::copy(hash.begin(), hash.end(), b.end() - 32);
}

// A table of two writers, three packs, rows and marks, made through `apply`.
void fill(MapTable& t) {
  TableDir::apply(t, {update(kA, {rec(kA, 1, 1, {{h(1), 0}, {h(2), 1}}, {entry(10, 0, 0), entry(11, 0, 100), entry(12, 1, 0)},
                                      {{h(10), h(1), 0, 1}})}),
                      update(kB, {rec(kB, 1, 1, {{h(3), 2}}, {entry(10, 0, 500)}, {{h(11), h(1), 100, 3}})})});
}

TEST(MapTableOpen, MissingFileIsEmptyAndSilent) {
  TableDir d;
  CapturedLog log;
  MapTable t = d.open();
  EXPECT_FALSE(t.file.valid());
  EXPECT_TRUE(t.writers.empty());
  EXPECT_EQ(t.rows, 0u);
  EXPECT_EQ(d.path, d.dir.path() / "state" / "maps" / "f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0.tbl");
  EXPECT_TRUE(log.lines().empty());
}

TEST(MapTableOpen, FooterOnlyTableOpensWithAFile) {
  TableDir d;
  std::vector<uint8_t> b(96, 0);
  std::memcpy(b.data(), "BBMT", 4);
  b[4] = 1;
  std::memcpy(b.data() + 8, kFolder.data(), 16);
  reseal(b);
  write_bytes(d.path, b);
  MapTable t = d.open();
  EXPECT_TRUE(t.file.valid());
  EXPECT_EQ(t.rows + t.marks + t.writers.size() + t.packs.size(), 0u);
}

TEST(MapTableOpen, UnusableFilesGiveEmptyTablesAndOneWarning) {
  TableDir d;
  {
    MapTable t = d.open();
    fill(t);
  }
  const std::vector<uint8_t> good = file_bytes(d.path);
  const size_t footer = good.size() - 96;
  const size_t packs_at = 2 * 72;
  struct Case {
    std::function<void(std::vector<uint8_t>&)> damage;
    std::string error;  // empty: still usable
  };
  const Case cases[] = {
      {[](auto& b) { b.resize(95); }, "95 bytes, shorter than a footer"},
      {[&](auto& b) { b[footer + 4] = 2, reseal(b); }, "not a block map table of version 1"},
      {[&](auto& b) { b[footer] = 'X', reseal(b); }, "not a block map table of version 1"},
      {[&](auto& b) { b[footer + 8] ^= 1, reseal(b); }, "a table of another folder"},
      {[&](auto& b) {  // 65,536 writers, with the file grown to match
         put32(b.data() + footer + 24, 65536);
         b.insert(b.begin(), (65536 - 2) * 72, 0);
         reseal(b);
       },
       "sizes in the footer do not match the file"},
      {[&](auto& b) { b[footer + 32] += 1, reseal(b); }, "sizes in the footer do not match the file"},
      {[&](auto& b) { b[packs_at + 36 + 5] ^= 1; }, "hash does not match"},
      {[&](auto& b) { b[footer - 1] ^= 1; }, "hash does not match"},
      {[&](auto& b) { b[footer + 50] = 1; }, "hash does not match"},
      {[&](auto& b) { std::memcpy(b.data() + packs_at + 36, b.data() + packs_at, 32), reseal(b); }, "pack table not sorted"},
      {[&](auto& b) { b[64] = 9, b[packs_at + 34] = 9, reseal(b); }, ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::vector<uint8_t> b = good;
    cases[i].damage(b);
    write_bytes(d.path, b);
    CapturedLog log;
    MapTable t = d.open();
    const auto warnings = log.messages(log::Level::Warn);
    if (cases[i].error.empty()) {
      EXPECT_TRUE(t.file.valid()) << i;
      EXPECT_TRUE(warnings.empty()) << i;
      continue;
    }
    EXPECT_FALSE(t.file.valid()) << i;
    EXPECT_TRUE(t.writers.empty() && t.packs.empty() && t.rows == 0 && t.marks == 0) << i;
    EXPECT_EQ(warnings, std::vector<std::string>{"block map table " + d.path.string() +
                                                 " is unusable, rebuilding: " + cases[i].error})
        << i;
  }
}

TEST(MapTableOpen, AnUnopenableFileIsAnError) {
  TableDir d;
  write_bytes(d.path, {1});
  FaultFiles faults;
  faults.read_open_error = EACCES;
  auto t = MapTable::open(d.path, kFolder);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().message(), "open " + d.path.string());
}

// Reads the file with nothing of ours: sizes, section orders and the footer's
// hash, computed by b3sum.
constexpr std::string_view kIndependentCheck = R"(
import struct, subprocess, sys
data = open(sys.argv[1], 'rb').read()
u16 = lambda b, o: struct.unpack_from('<H', b, o)[0]
u32 = lambda b, o: struct.unpack_from('<I', b, o)[0]
u64 = lambda b, o: struct.unpack_from('<Q', b, o)[0]
f = data[-96:]
assert f[:4] == b'BBMT' and u16(f, 4) == 1
W, P, R, M = u32(f, 24), u32(f, 28), u64(f, 32), u64(f, 40)
assert len(data) == 72 * W + 36 * P + 92 * R + 88 * M + 96, 'sizes'
digest = subprocess.run(['b3sum', '--no-names'], input=data[:-32], capture_output=True, check=True).stdout.split()[0]
assert digest.decode() == f[64:].hex(), 'hash'
at = 72 * W
packs = [data[at + 36 * i:at + 36 * i + 32] for i in range(P)]
assert all(a < b for a, b in zip(packs, packs[1:])), 'packs'
at += 36 * P
rows = [data[at + 88 * i:at + 88 * (i + 1)] for i in range(R)]
key = lambda r: (r[:32], u32(r, 64), u32(r, 68), u16(r, 84), r)
assert all(key(a) < key(b) for a, b in zip(rows, rows[1:])), 'rows'
assert all(u32(r, 64) < P and u16(r, 84) < W for r in rows)
at += 88 * R
index = [u32(data, at + 4 * i) for i in range(R)]
assert sorted(index) == list(range(R)), 'index'
ck = lambda i: (rows[i][32:64], u32(rows[i], 80), i)
assert all(ck(a) < ck(b) for a, b in zip(index, index[1:])), 'chunk order'
at += 4 * R
marks = [data[at + 88 * i:at + 88 * (i + 1)] for i in range(M)]
mk = lambda r: (r[:32], u32(r, 32), u64(r, 72), u16(r, 70), r)
assert all(mk(a) < mk(b) for a, b in zip(marks, marks[1:])), 'marks'
print('ok', W, P, R, M)
)";

TEST(MapTableFile, AnIndependentReaderAgreesOnSizesOrderAndHash) {
  TableDir d;
  MapTable t = d.open();
  t.sort_budget = 3;
  fill(t);
  TableDir::apply(t, {update(kA, {rec(kA, 2, 1, {{h(4), 3}}, {entry(40, 0, 0), entry(9, 0, 200)},
                                      {{h(9), h(4), 200, 1}, {h(9), h(4), 200, 2}})})});
  const auto script = d.dir.write("check.py", kIndependentCheck);
  EXPECT_EQ(run_capture("python3 " + script.string() + " " + d.path.string()), "ok 2 4 6 4\n");
}

}  // namespace
}  // namespace brimlo::blockmap
