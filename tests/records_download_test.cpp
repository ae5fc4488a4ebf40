// One device publishes a folder's files, packs and records on a local-dir
// storage; another pulls the records into its own table and manifest cache and
// downloads every file through the pack store, byte for byte.
#include <gtest/gtest.h>

#include <random>

#include "core/blockmap/shared_table.h"
#include "core/blockmap/writer.h"
#include "core/chunk_seal.h"
#include "core/crypto.h"
#include "core/engine/download.h"
#include "core/engine/folder3/records_pull.h"
#include "core/env/files.h"
#include "core/hex.h"
#include "core/pack_store.h"
#include "core/storage_local.h"
#include "tests/support/blockmap_world.h"
#include "tests/support/folder_keys.h"
#include "tests/support/manifest_world.h"
#include "tests/support/tempdir.h"

namespace brimlo {
namespace {

namespace fs = std::filesystem;
using testing::id16;
using testing::kTestVaultId;

constexpr size_t kBlock = 4096;

std::map<std::string, std::vector<uint8_t>> folder_files() {
  std::mt19937_64 rng(37);
  auto random_bytes = [&](size_t n) {
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
  };
  std::map<std::string, std::vector<uint8_t>> files;
  files["a.bin"] = random_bytes(10'000);
  auto repeated = random_bytes(2 * kBlock);
  repeated.insert(repeated.end(), repeated.begin(), repeated.begin() + kBlock);  // a block twice in one file
  files["dir/b.bin"] = repeated;
  files["dir/sub/c.txt"] = {'h', 'e', 'l', 'l', 'o'};
  files["empty"] = {};
  return files;
}

crypto::Hash32 hash32(const std::string& hex_text) {
  crypto::Hash32 h{};
  auto bytes = hex::decode(hex_text).value();
  std::copy(bytes.begin(), bytes.end(), h.begin());
  return h;
}

TEST(RecordsAndDownload, AnotherDevicePullsAndDownloadsEveryFile) {
  testing::TempDir dir;
  testing::ManifestVault vault;
  ledger3::LedgerView ledger;
  const vault::FolderKeys keys = testing::folder_keys();
  std::shared_ptr<Storage> nas = std::move(LocalDirStorage::make("nas", dir.path() / "nas")).value();
  const auto files = folder_files();

  // Device A: seals and packs every block, publishes the block map, then the manifest.
  auto& a = vault.device(1);
  {
    auto context = std::make_shared<PackContext>();
    PackStore store(nas, context, context->store_state("nas"), 1 << 20);
    std::map<std::string, blockmap::ChunkInfo> sealed_blocks;
    std::vector<PackItem> items;
    manifest3::Files entries;
    for (const auto& [path, bytes] : files) {
      manifest::FileState state;
      state.path = path;
      state.version = {{Id::from_text_unchecked(record::hex16(a.id())), 1}};
      state.size = bytes.size();
      state.mtime = 1'700'000'000'000'000'000;
      state.content_hash = hex::encode(crypto::blake3(bytes));
      state.modified_by = Id::from_text_unchecked(record::hex16(a.id()));
      state.modified_clock = 1;
      for (size_t at = 0; at < bytes.size(); at += kBlock) {
        const std::span<const uint8_t> plain(bytes.data() + at, std::min(kBlock, bytes.size() - at));
        const std::string chunk = chunk_seal::object_name(keys, plain);
        auto sealed = chunk_seal::seal_chunk(keys, kTestVaultId, chunk, 0, plain).value();
        const std::string object = hex::encode(crypto::blake3(sealed));
        state.chunks.push_back({Id::from_text_unchecked(chunk), Id::from_text_unchecked(object), plain.size(), 0});
        if (sealed_blocks.emplace(object, blockmap::ChunkInfo{hash32(chunk), uint32_t(plain.size()), 0}).second)
          items.emplace_back(object, std::move(sealed));
      }
      auto entry = manifest3::FileEntry::from_state(state, true);
      ASSERT_TRUE(entry.ok()) << entry.error().full();
      entries.emplace(path, std::move(entry).value());
    }
    ASSERT_TRUE(store.put_pack(items).ok());
    const std::vector<blockmap::StoredPacks> stored{{"nas", store.take_new_packs()}};
    auto written = blockmap::writer::written_packs(stored, [&](std::string_view object) {
      auto it = sealed_blocks.find(std::string(object));
      return it == sealed_blocks.end() ? std::nullopt : std::optional(it->second);
    });
    ASSERT_TRUE(written.ok()) << written.error().full();

    testing::TempDir a_home;
    auto a_table = blockmap::MapTable::open(blockmap::table_path(a_home.path(), vault.folder), vault.folder).value();
    auto writer = blockmap::MapWriter::from_view(vault.folder, a.id(), 1, ledger, 0);
    const std::vector<Storage*> metadata{nas.get()};
    auto map = writer.publish(a.writer, metadata, *written, 1, &a_table, ledger);
    ASSERT_TRUE(map.ok()) << map.error().full();
    testing::commit_events(ledger, a.id(), map->events);
    for (const auto& e : map->events)
      if (const auto* p = std::get_if<ledger3::RecordPublished>(&e.v))
        vault.trust.announce(a.id(), {record::Kind::BlockMap, p->scope, p->seq, p->base, p->parts, p->body_hash,
                                      p->size, 1});

    auto manifest = vault.publish(a, *nas, entries);
    ASSERT_TRUE(manifest.has_value());
    testing::announce_record(ledger, record::Kind::Manifest, a.id(), vault.folder, manifest->seq, manifest->base,
                             manifest->hash, manifest->bytes, manifest->part_count);
  }

  // Device B: pulls A's records into its table and cache, then downloads through its own pack store.
  testing::TempDir b_home;
  auto table = std::make_shared<blockmap::SharedTable>(
      blockmap::MapTable::open(blockmap::table_path(b_home.path(), vault.folder), vault.folder).value());
  auto context = std::make_shared<PackContext>();
  context->add_place_source(table);
  const std::vector<engine::folder3::NamedStorage> record_storages{{"nas", nas.get()}};
  record::RecordsRefused tally;
  manifest3::FolderManifests cached;
  cached.folder = vault.folder;
  const engine::folder3::PullInputs in{*table, ledger, vault.acceptor, id16(2), record_storages,
                                       [](std::string_view, const Error&) { return false; },
                                       [](const record::Id16&) { return true; }};
  auto pulled = engine::folder3::pull_records(std::move(cached), in, tally);
  ASSERT_TRUE(pulled.ok()) << pulled.error().full();
  ASSERT_TRUE(pulled->manifests.views.contains(a.id()));
  const auto& view = pulled->manifests.views.at(a.id());
  ASSERT_EQ(view.files.size(), files.size());

  PackStore store(nas, context, context->store_state("nas"), 1 << 20);
  const std::vector<engine::fetch::NamedStorage> storages{{"nas", &store}};
  engine::fetch::FetchStats stats;
  engine::PullReport counts;
  const fs::path root = b_home.path() / "folder";
  for (const auto& [path, entry] : view.files) {
    const manifest::FileState state = entry.to_state();
    const engine::download::Request r{keys, kTestVaultId, root / path, state, storages, nullptr, stats,
                                      freespace::Place::folder("f"), MinFree(), std::nullopt,
                                      engine::download::PlaceGuard::Absent};
    Status s = engine::download::download_file(r, counts);
    ASSERT_TRUE(s.ok()) << path << ": " << s.error().full();
  }

  std::map<std::string, std::string> sent, received;
  for (const auto& [path, bytes] : files) sent[path] = hex::encode(crypto::blake3(bytes));
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    auto text = env::read_file(e.path());
    ASSERT_TRUE(text.ok());
    received[fs::relative(e.path(), root).generic_string()] =
        hex::encode(crypto::blake3(std::span(reinterpret_cast<const uint8_t*>(text->data()), text->size())));
  }
  EXPECT_EQ(received, sent);
  EXPECT_EQ(counts.chunks_reused_local, 1u);
}

}  // namespace
}  // namespace brimlo
