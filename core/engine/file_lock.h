// Whole-file advisory locks between processes that share a device directory.
// The lock files are opened close-on-exec: a child process (a backup tool, a
// remote copier) must never inherit a held lock and keep it past our step.
#pragma once

#include <filesystem>
#include <functional>

#include "core/env/files.h"
#include "core/error.h"

namespace brimlo::engine {

// Opens (creating when absent, mode 0666 before the umask) a lock file for
// writing; the system's error under "open {}".
Result<env::UniqueFd> open_lock_file(const std::filesystem::path& path);

// One exclusive lock attempt without waiting: true when taken, false when
// another open file holds it; any other failure is the system's error, bare.
Result<bool> try_lock(int fd);

// Waits for the exclusive lock, going on after interrupted waits; a failure is
// the system's error under "lock {}".
Status wait_lock(int fd, const std::filesystem::path& path);

// Opens the file and holds its lock, first without waiting; `on_wait` runs
// once before a wait.
Result<env::UniqueFd> take_lock(const std::filesystem::path& path, const std::function<void()>& on_wait);

}  // namespace brimlo::engine
