// One engine with the folder "Docs" mounted at `dir()/docs`, a memory
// storage holding the sealed blocks of the remote versions a test makes, and
// the folder run that applying and merging remote versions take.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/engine.h"
#include "core/engine/fetch/fetch.h"
#include "core/engine/folder_state.h"
#include "core/engine/pull_apply.h"
#include "core/engine/pull_report.h"
#include "core/vault/folder_keys.h"
#include "tests/support/engine_home.h"
#include "tests/support/memory_storage.h"

namespace brimlo::testing {

// Another device of the vault, by its id's fill digit.
Id other_device(char digit = 'b');

struct ApplyWorld {
  EngineHome home;
  Engine e = home.open();
  std::filesystem::path root = home.dir() / "docs";
  vault::FolderRecord record;
  vault::FolderKeys keys;
  MemoryStorage nas{"nas"};
  std::vector<engine::fetch::NamedStorage> storages{{"nas", &nas}};
  engine::fetch::FetchStats stats;
  engine::FolderState state;
  engine::PullReport report;

  // `encrypted`/`selective`: how this device keeps the folder.
  explicit ApplyWorld(bool encrypted = false, bool selective = false);
  engine::pull::FolderRun run();
  // A version of `path` written by `by` at clock `clock` holding `text`; its block is on the storage.
  manifest::FileState remote(const std::string& path, std::string_view text, const Id& by, uint64_t clock,
                             int64_t mtime = 1'700'000'000'000'000'000);
  manifest::FileState deletion(const std::string& path, const Id& by, uint64_t clock);
  // Writes a local file and indexes it as the applied version `as`.
  void local(const std::string& path, std::string_view text, const manifest::FileState& as);
  std::string read(const std::string& path) const;
};

}  // namespace brimlo::testing
