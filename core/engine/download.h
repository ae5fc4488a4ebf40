// Writing one file of a folder from its manifest entry: every block in order
// from the cheapest source (a repeat already written to this file, else the
// object fetch), opened and checked, written to a temporary file beside the
// target, synced once, and renamed over the target unless the target changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "core/engine/fetch/fetch.h"
#include "core/engine/folder_state.h"
#include "core/engine/local_place.h"
#include "core/engine/pull_report.h"
#include "core/error.h"
#include "core/freespace.h"
#include "core/manifest.h"

namespace brimlo::vault {
class FolderKeys;
}

namespace brimlo::engine::download {

// What a download may replace at its target: anything, nothing, or only
// what still matches the file's local index entry (`Request::index`).
enum class PlaceGuard : uint8_t { Anything, Absent, Index };

struct Request {
  const vault::FolderKeys& keys;
  std::string_view vault_id;
  std::filesystem::path target;
  const manifest::FileState& file;
  std::span<const fetch::NamedStorage> storages;
  const fetch::ObjectPeers* peers = nullptr;  // none for backup folders
  fetch::FetchStats& stats;
  freespace::Place place;
  MinFree min_free;
  // Permission bits to give the file; none: the process's default mode.
  std::optional<uint32_t> mode;
  PlaceGuard guard = PlaceGuard::Anything;
  const LocalIndexEntry* index = nullptr;  // for `PlaceGuard::Index`
  // A losing local file moved to its conflict path just before the new
  // content takes its place, and moved back when that fails.
  Aside* aside = nullptr;
};

// On any failure the target is left as it was and the temporary file is gone.
// Adds to the block counters of the caller's report.
Status download_file(const Request& r, PullReport& counts);

}  // namespace brimlo::engine::download
