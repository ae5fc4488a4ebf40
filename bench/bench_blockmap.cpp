// Block-map table at folder scale: `MapTable::apply` of 1 and 10 million place
// rows into a fresh table (one base and deltas of 1,048,576 entries each, all
// in one call), a small update on the big table (the file is rewritten whole),
// and lookups per second on it. Counters: how far resident memory grew during
// the apply (the input records excluded), and the bytes written to temporary
// files (sort runs and the new table before it is renamed into place).
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "core/blockmap/table.h"
#include "core/env/files.h"
#include "tests/support/tempdir.h"

namespace {

using namespace brimlo;
using namespace brimlo::blockmap;

constexpr uint64_t kPerRecord = 1'048'576;
constexpr uint64_t kPerPack = 256;  // members of 1 MiB in a 256 MiB pack
const record::Id16 kFolder{0xf0};
const record::Id16 kDevice{0xa1};

// Counts bytes written to temporary files (names holding ".tmp").
class CountingCalls final : public env::OsFileCalls {
 public:
  int open(const char* path, int flags, mode_t mode) override {
    const int fd = OsFileCalls::open(path, flags, mode);
    if (fd >= 0 && std::string_view(path).find(".tmp") != std::string_view::npos) {
      std::lock_guard lock(mu_);
      temp_.insert(fd);
    }
    return fd;
  }
  ssize_t write(int fd, const void* buf, size_t n) override {
    const ssize_t r = OsFileCalls::write(fd, buf, n);
    std::lock_guard lock(mu_);
    if (r > 0 && temp_.contains(fd)) written += static_cast<uint64_t>(r);
    return r;
  }
  int close(int fd) override {
    {
      std::lock_guard lock(mu_);
      temp_.erase(fd);
    }
    return OsFileCalls::close(fd);
  }
  uint64_t written = 0;

 private:
  std::mutex mu_;
  std::set<int> temp_;
};

crypto::Hash32 hash_of(uint64_t n, uint8_t salt) {
  // Spread like real block names: a cheap mix of the number.
  crypto::Hash32 h{};
  uint64_t x = (n + 1) * 0x9E3779B97F4A7C15ull ^ salt;
  for (int i = 0; i < 4; ++i) {
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    std::memcpy(h.data() + 8 * i, &x, 8);
  }
  return h;
}

// Records 1.. of one device; record k holds entries [k * kPerRecord, (k + 1) * kPerRecord).
std::vector<MapUpdate> updates(uint64_t first_row, uint64_t rows, uint64_t first_seq, Hash32 prev) {
  MapUpdate u;
  u.device = kDevice;
  for (uint64_t at = first_row, seq = first_seq; at < first_row + rows; at += kPerRecord, ++seq) {
    BlockMap b;
    b.folder = kFolder;
    b.device = kDevice;
    b.seq = seq;
    b.base = 1;
    b.clock = seq;
    b.prev = prev;
    const uint64_t n = std::min(kPerRecord, first_row + rows - at);
    for (uint64_t p = at / kPerPack; p * kPerPack < at + n; ++p) b.packs.push_back({hash_of(p, 1), 5});
    std::sort(b.packs.begin(), b.packs.end(), [](auto& x, auto& y) { return x.pack < y.pack; });
    std::map<Hash32, uint32_t> index;
    for (uint32_t i = 0; i < b.packs.size(); ++i) index[b.packs[i].pack] = i;
    b.entries.reserve(n);
    for (uint64_t i = at; i < at + n; ++i) {
      const uint32_t offset = static_cast<uint32_t>((i % kPerPack) * 1'048'576);
      b.entries.push_back({hash_of(i, 0), hash_of(i, 2), index[hash_of(i / kPerPack, 1)], offset, 1'000'000, 999'000, 1, 0});
    }
    prev = crypto::blake3(std::span(b.prev));  // any hash: the table only compares
    u.records.emplace_back(std::move(b), prev);
  }
  std::vector<MapUpdate> out;
  out.push_back(std::move(u));
  return out;
}

// A field of /proc/self/status in MB ("VmRSS", "VmHWM"); 0 where there is none.
double status_mb(std::string_view field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
      return std::stod(line.substr(field.size() + 1)) / 1024.0;
  return 0;
}
// Starts a new high-water mark of resident memory from the current size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

const PackOwnership kOwnsAll = [](const Hash32&) { return true; };

// The big table, built once and kept for the benchmarks that read or grow it.
struct Big {
  testing::TempDir dir;
  MapTable table;
  uint64_t next_row = 0;
  Hash32 last{};
};
std::map<uint64_t, std::unique_ptr<Big>> g_tables;

void BM_Apply(benchmark::State& state) {
  const auto rows = static_cast<uint64_t>(state.range(0));
  const auto input = updates(0, rows, 1, {});
  for (auto _ : state) {
    auto big = std::make_unique<Big>();
    big->table = std::move(MapTable::open(table_path(big->dir.path(), kFolder), kFolder)).value();
    CountingCalls calls;
    env::ScopedFileCalls scope(calls);
    reset_peak();
    const double before = status_mb("VmRSS");
    auto r = big->table.apply(input, kOwnsAll);
    state.counters["apply_peak_MB"] = status_mb("VmHWM") - before;
    if (!r.ok()) state.SkipWithError(r.error().full().c_str());
    state.counters["temp_written_MB"] = static_cast<double>(calls.written) / 1e6;
    big->next_row = rows;
    big->last = input[0].records.back().second;
    state.PauseTiming();
    g_tables[rows] = std::move(big);
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(g_tables[rows]->table.rows);
  state.SetItemsProcessed(static_cast<int64_t>(rows * state.iterations()));
}
BENCHMARK(BM_Apply)->Arg(1 << 20)->Arg(10 << 20)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_ApplySmallOntoBig(benchmark::State& state) {
  auto& big = *g_tables.at(static_cast<uint64_t>(state.range(0)));
  uint64_t seq = big.table.writers[0].seq;
  for (auto _ : state) {
    state.PauseTiming();
    auto input = updates(big.next_row, 10'000, seq + 1, big.last);
    reset_peak();
    const double before = status_mb("VmRSS");
    state.ResumeTiming();
    auto r = big.table.apply(input, kOwnsAll);
    state.counters["apply_peak_MB"] = status_mb("VmHWM") - before;
    if (!r.ok() || r->applied != 1) state.SkipWithError("not applied");
    big.next_row += 10'000;
    big.last = input[0].records.back().second;
    ++seq;
  }
}
BENCHMARK(BM_ApplySmallOntoBig)->Arg(1 << 20)->Arg(10 << 20)->Iterations(2)->UseRealTime()->Unit(benchmark::kSecond);

void BM_Lookup(benchmark::State& state) {
  const auto& big = *g_tables.at(static_cast<uint64_t>(state.range(0)));
  std::mt19937_64 rng(1);
  uint64_t found = 0;
  for (auto _ : state) {
    auto r = big.table.rows_of(hash_of(rng() % big.next_row, 0));
    found += r.ok() ? r->size() : 0;
  }
  if (found != static_cast<uint64_t>(state.iterations())) state.SkipWithError("a block was not found");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Lookup)->Arg(1 << 20)->Arg(10 << 20)->UseRealTime();

}  // namespace
