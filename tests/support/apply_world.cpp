#include "tests/support/apply_world.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/chunk_seal.h"
#include "core/crypto.h"
#include "core/env/files.h"
#include "core/hex.h"
#include "core/storage.h"

namespace brimlo::testing {

namespace fs = std::filesystem;

Id other_device(char digit) { return Id::from_text_unchecked(std::string(32, digit)); }

namespace {

vault::FolderRecord docs_record() {
  vault::FolderRecord r;
  r.folder_id = Id::from_text_unchecked("abcdef01234567890000000000000001");
  r.name = "Docs";
  r.key_hex = SecretText(std::string(64, 'a'));
  return r;
}

}  // namespace

ApplyWorld::ApplyWorld(bool encrypted, bool selective) : record(docs_record()), keys(record.keys().value()) {
  fs::create_directories(root);
  vault::FolderMount m;
  m.folder_id = record.folder_id.str();
  m.path = root;
  m.encrypted = encrypted;
  m.selective = selective;
  e.config().folders.push_back(m);
}

engine::pull::FolderRun ApplyWorld::run() {
  return engine::pull::FolderRun{e, record, keys, root, storages, stats, names::LocalRules{false, false}};
}

manifest::FileState ApplyWorld::remote(const std::string& path, std::string_view text, const Id& by, uint64_t clock,
                                       int64_t mtime) {
  manifest::FileState f = deletion(path, by, clock);
  f.deleted = false;
  f.mtime = mtime;
  const std::vector<uint8_t> plain(text.begin(), text.end());
  f.size = plain.size();
  f.content_hash = hex::encode(crypto::blake3(plain));
  if (!plain.empty()) {
    const std::string vault_id = e.local_vault().vault_id.str();
    const std::string chunk = chunk_seal::object_name(keys, plain);
    auto sealed = chunk_seal::seal_chunk(keys, vault_id, chunk, 0, plain).value();
    const std::string object = hex::encode(crypto::blake3(sealed));
    EXPECT_TRUE(nas.put_if_absent(storage::chunk_key(object), sealed).ok());
    f.chunks.push_back({Id::from_text_unchecked(chunk), Id::from_text_unchecked(object), plain.size(), 0});
  }
  return f;
}

manifest::FileState ApplyWorld::deletion(const std::string& path, const Id& by, uint64_t clock) {
  manifest::FileState f;
  f.path = path;
  f.version = {{by, clock}};
  f.modified_by = by;
  f.modified_clock = clock;
  f.deleted = true;
  return f;
}

void ApplyWorld::local(const std::string& path, std::string_view text, const manifest::FileState& as) {
  const fs::path p = root / path;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  state.files[path] = as;
  state.local_index[path] = {static_cast<uint64_t>(st.st_size),
                             int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, as.content_hash,
                             std::nullopt};
}

std::string ApplyWorld::read(const std::string& path) const {
  auto text = env::read_file(root / path);
  return text.ok() ? *text : "<missing>";
}

}  // namespace brimlo::testing
