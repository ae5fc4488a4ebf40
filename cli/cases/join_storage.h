// The storage a `join` reads the vault from, as given on its command line.
#pragma once

#include "cli/commands/records.h"
#include "core/error.h"
#include "core/storage_spec.h"

namespace brimlo::cli::cases {

// An S3 bucket with `--s3-bucket` (the endpoint without trailing slashes, the
// prefix without outer ones), else the local directory of `--storage-path`.
// Fails with "give --s3-access-key-id" or "give --storage-path <dir> or --s3-bucket ...".
Result<StorageSpec> join_storage(const Cmd::Join& cmd);

}  // namespace brimlo::cli::cases
