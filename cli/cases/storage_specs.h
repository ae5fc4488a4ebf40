// The storage records that `storage add-*` builds from its options.
#pragma once

#include "cli/commands/records.h"
#include "core/storage_spec.h"

namespace brimlo::cli::cases {

// Relative paths are taken from the directory the command runs in: the
// background service, which opens the storage later, runs elsewhere.
StorageSpec local_spec(const StorageCmd::AddLocal& cmd);
// Cold with --cold, or when the class names an archive tier (GLACIER, ARCHIVE).
StorageSpec s3_spec(const StorageCmd::AddS3& cmd);
StorageSpec rclone_spec(const StorageCmd::AddRclone& cmd);
StorageSpec pool_spec(const StorageCmd::AddPool& cmd);

}  // namespace brimlo::cli::cases
