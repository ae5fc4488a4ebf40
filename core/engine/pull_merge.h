// Merging one remote manifest entry into the folder's state: nothing, the
// remote version taken, or a concurrent version settled, the losing content
// kept beside the file as a conflict copy. Whatever goes wrong for the entry
// is written into the report and the entry waits in `pending_remote` for the
// next pull. Also the settling of deletions deferred by a failed pull.
#pragma once

#include <map>
#include <string>

#include "core/engine/pull_apply.h"
#include "core/ignore_rules.h"
#include "core/manifest3/state.h"

namespace brimlo::engine::pull {

// True when the folder's ignore rules hold the entry back: it is kept in
// `ignored_remote` (listed in `files_ignored` when newly kept) and leaves `pending_remote`.
bool skip_ignored(ignore_rules::Matcher* matcher, FolderState& state, const manifest::FileState& remote, PullReport& report);

// Merges and carries out one remote entry; never fails.
void merge_or_defer(const FolderRun& run, FolderState& state, const std::string& path,
                    const manifest::FileState& remote, PullReport& report);

// Settles the files the state lists but the disk lacks: those another device
// still has are fetched back, the others become deletions of this device.
// Fails with the pause when the deletion guard holds them.
Status finish_deferred_deletions(const FolderRun& run, FolderState& state,
                                 const std::map<manifest3::Id16, manifest3::WriterView>& others, PullReport& report);

}  // namespace brimlo::engine::pull
