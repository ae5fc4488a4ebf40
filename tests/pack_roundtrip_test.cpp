// A large file through the whole write path: chunked, packed and sealed, then
// written in packs to a local directory and read back chunk by chunk.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/chunk_seal.h"
#include "core/chunking.h"
#include "core/crypto.h"
#include "core/hex.h"
#include "core/pack.h"
#include "core/pack_store.h"
#include "core/storage_local.h"
#include "tests/support/folder_keys.h"
#include "tests/support/jitter_reader.h"
#include "tests/support/tempdir.h"

namespace brimlo {
namespace {

using testing::kTestVaultId;

// 104 MiB: random stretches, compressible text and one stretch repeated, so
// that stored, compressed and duplicate chunks all occur.
std::vector<uint8_t> generated_file() {
  constexpr size_t kMiB = 1 << 20;
  std::vector<uint8_t> data(104 * kMiB);
  std::mt19937_64 rng(2026);
  for (size_t i = 0; i + 8 <= 60 * kMiB; i += 8) {
    uint64_t x = rng();
    std::memcpy(data.data() + i, &x, 8);
  }
  for (size_t i = 60 * kMiB; i < 84 * kMiB; ++i)
    data[i] = static_cast<uint8_t>("a folder kept in step "[(i * 7 + i / 4096) % 22]);
  std::memcpy(data.data() + 84 * kMiB, data.data() + 10 * kMiB, 20 * kMiB);
  return data;
}

std::unique_ptr<io::Reader> open_file(const std::filesystem::path& path) {
  auto r = io::FdReader::open(path.c_str());
  EXPECT_TRUE(r.ok()) << r.error().full();
  return std::make_unique<io::FdReader>(std::move(r).value());
}

TEST(PackRoundTrip, ALargeFileIsWrittenInPacksAndReadBack) {
  testing::TempDir dir;
  const auto data = generated_file();
  const auto file = dir.path() / "big.bin";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));

  auto keys = testing::folder_keys();
  chunking::ChunkerParams params;
  params.key = keys.chunker_seed().bytes();

  std::shared_ptr<Storage> backend = std::move(LocalDirStorage::make("home", dir.path() / "store")).value();
  auto ctx = std::make_shared<PackContext>();
  PackStore store(backend, ctx, ctx->store_state("home"), 64 << 20);

  struct Written {
    std::string object;
    size_t offset, len;
  };
  std::vector<Written> chunks;
  std::vector<PackItem> batch;
  size_t offset = 0, fresh = 0, compressed = 0;
  auto flush = [&] {
    auto flags = store.put_pack(batch);
    ASSERT_TRUE(flags.ok()) << flags.error().full();
    fresh += std::count(flags->begin(), flags->end(), true);
    batch.clear();
  };
  auto chunker = std::move(chunking::Chunker::make(open_file(file), params)).value();
  while (auto item = chunker.next()) {
    ASSERT_TRUE(item->ok()) << item->error().full();
    const auto& plain = **item;
    std::string object = chunk_seal::object_name(keys, plain);
    auto packed = pack::pack(plain);
    compressed += packed[0] == pack::kZstd;
    auto sealed = chunk_seal::seal_packed(keys, kTestVaultId, object, 0, plain.size(), packed);
    ASSERT_TRUE(sealed.ok()) << sealed.error().full();
    batch.emplace_back(object, std::move(sealed).value());
    chunks.push_back({object, offset, plain.size()});
    offset += plain.size();
    if (batch.size() == 16) flush();
  }
  flush();
  ASSERT_EQ(offset, data.size());
  EXPECT_GT(compressed, 0u);
  EXPECT_LT(fresh, chunks.size()) << "the repeated stretch is stored once";

  // The same boundaries whatever sizes the reads come in.
  auto jittery = std::move(chunking::Chunker::make(
      std::make_unique<testing::JitterReader>(open_file(file), 11), params)).value();
  size_t k = 0;
  while (auto item = jittery.next()) {
    ASSERT_TRUE(item->ok());
    ASSERT_LT(k, chunks.size());
    EXPECT_EQ((*item)->size(), chunks[k++].len);
  }
  EXPECT_EQ(k, chunks.size());

  // Every chunk opens to its bytes, through a fresh store that knows only the places learned.
  PackStore reader(backend, ctx, std::make_shared<StoreState>(), 64 << 20);
  for (const auto& c : chunks) {
    auto got = reader.get(storage::chunk_key(c.object));
    ASSERT_TRUE(got.ok() && got->has_value()) << c.object;
    auto plain = chunk_seal::open_chunk(keys, kTestVaultId, c.object, 0, c.len, **got);
    ASSERT_TRUE(plain.ok()) << plain.error().full();
    ASSERT_TRUE(std::equal(plain->begin(), plain->end(), data.begin() + std::ptrdiff_t(c.offset))) << c.object;
  }

  // Every pack file is of a size class and named by the hash of its bytes.
  size_t pack_files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() / "store" / "packs")) {
    if (!entry.is_regular_file()) continue;
    ++pack_files;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(packs::class_index(bytes.size())) << entry.path() << " is " << bytes.size() << " bytes";
    EXPECT_EQ(entry.path().filename().string(), hex::encode(crypto::blake3(bytes)));
  }
  EXPECT_EQ(pack_files, store.take_new_packs().size());

  // A flipped byte anywhere in a sealed chunk is refused.
  auto sealed = *reader.get(storage::chunk_key(chunks[3].object)).value();
  for (size_t at : {size_t{0}, size_t{30}, sealed.size() / 2, sealed.size() - 1}) {
    auto bad = sealed;
    bad[at] ^= 0x80;
    auto opened = chunk_seal::open_chunk(keys, kTestVaultId, chunks[3].object, 0, chunks[3].len, bad);
    ASSERT_FALSE(opened.ok()) << at;
    EXPECT_EQ(opened.error().message(), "decryption failed: wrong key, wrong context or tampered data");
  }
}

}  // namespace
}  // namespace brimlo
