// Download of a generated corpus from a local-dir storage through the pack
// store: every file assembled block by block, each block opened and checked,
// written to a temporary file, synced and renamed into place. Beside it the
// copy ceiling: the same plain tree read and written file by file with one
// sync per file, as a plain copy of the tree would.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <random>

#include <fcntl.h>
#include <unistd.h>

#include "core/chunk_seal.h"
#include "core/crypto.h"
#include "core/engine/download.h"
#include "core/env/files.h"
#include "core/hex.h"
#include "core/pack_store.h"
#include "core/storage_local.h"
#include "core/util.h"
#include "tests/support/folder_keys.h"
#include "tests/support/tempdir.h"

namespace {

using namespace brimlo;
namespace fs = std::filesystem;
using testing::kTestVaultId;

constexpr size_t kBlock = 1 << 20;

// 256 small files of 4 to 64 KiB and 24 large ones of 1 to 8 MiB, half of
// them random and half text-like: about 110 MiB in all.
struct Corpus {
  testing::TempDir dir;
  vault::FolderKeys keys = testing::folder_keys();
  std::shared_ptr<Storage> backend;
  std::shared_ptr<PackContext> context = std::make_shared<PackContext>();
  std::vector<manifest::FileState> files;
  uint64_t bytes = 0;

  Corpus() {
    backend = std::move(LocalDirStorage::make("nas", dir.path() / "nas")).value();
    PackStore store(backend, context, context->store_state("nas"), 64 << 20);
    std::mt19937_64 rng(2026);
    std::vector<PackItem> batch;
    auto flush = [&] {
      if (!batch.empty()) (void)store.put_pack(batch);
      batch.clear();
    };
    for (int i = 0; i < 280; ++i) {
      const size_t size = i < 256 ? 4096 + rng() % (60 << 10) : (1 << 20) + rng() % (7 << 20);
      std::vector<uint8_t> data(size);
      for (size_t k = 0; k < size; ++k) data[k] = i % 2 ? static_cast<uint8_t>('a' + rng() % 8) : static_cast<uint8_t>(rng());
      manifest::FileState f;
      f.path = (i < 256 ? "small/" : "large/") + std::to_string(i);
      f.size = size;
      for (size_t at = 0; at < size; at += kBlock) {
        const std::span<const uint8_t> plain(data.data() + at, std::min(kBlock, size - at));
        const std::string chunk = chunk_seal::object_name(keys, plain);
        auto sealed = chunk_seal::seal_chunk(keys, kTestVaultId, chunk, 0, plain).value();
        const std::string object = hex::encode(crypto::blake3(sealed));
        f.chunks.push_back({Id::from_text_unchecked(chunk), Id::from_text_unchecked(object), plain.size(), 0});
        batch.emplace_back(object, std::move(sealed));
        if (batch.size() == 32) flush();
      }
      const fs::path plain_path = dir.path() / "plain" / f.path;
      fs::create_directories(plain_path.parent_path());
      (void)util::write_atomic(plain_path, std::span<const uint8_t>(data));
      bytes += size;
      files.push_back(std::move(f));
    }
    flush();
  }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

void BM_DownloadCorpus(benchmark::State& state) {
  Corpus& c = corpus();
  PackStore store(c.backend, c.context, std::make_shared<StoreState>(), 64 << 20);
  const std::vector<engine::fetch::NamedStorage> storages{{"nas", &store}};
  engine::fetch::FetchStats stats;
  const fs::path root = c.dir.path() / "restored";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(root);
    state.ResumeTiming();
    engine::PullReport counts;
    for (const auto& f : c.files) {
      const engine::download::Request r{c.keys, kTestVaultId, root / f.path, f, storages, nullptr, stats,
                                        freespace::Place::folder("bench"), MinFree(), std::nullopt,
                                        engine::download::PlaceGuard::Anything};
      if (Status s = engine::download::download_file(r, counts); !s.ok()) state.SkipWithError(s.error().full().c_str());
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.bytes));
}
BENCHMARK(BM_DownloadCorpus)->Unit(benchmark::kMillisecond)->UseRealTime();

// The ceiling: read each plain file and write a copy, synced once per file.
void BM_CopyCeiling(benchmark::State& state) {
  Corpus& c = corpus();
  const fs::path from = c.dir.path() / "plain";
  const fs::path to = c.dir.path() / "copied";
  std::vector<uint8_t> buf(kBlock);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(to);
    state.ResumeTiming();
    for (const auto& f : c.files) {
      fs::create_directories((to / f.path).parent_path());
      env::UniqueFd in(::open((from / f.path).c_str(), O_RDONLY | O_CLOEXEC));
      env::UniqueFd out(::open((to / f.path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
      for (;;) {
        const ssize_t n = ::read(in.get(), buf.data(), buf.size());
        if (n <= 0) break;
        (void)env::write_all(out.get(), std::span(buf.data(), size_t(n)));
      }
      (void)env::full_sync_retrying(out.get());
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.bytes));
}
BENCHMARK(BM_CopyCeiling)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
