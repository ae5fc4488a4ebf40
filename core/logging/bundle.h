// Support bundles: the device's log files, the service's console output, the
// last restic run's log and a few files the caller adds, every line redacted,
// as one zstd-compressed ustar archive whose entries lie in "brimlo-logs/".
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/env/files.h"
#include "core/error.h"

namespace brimlo::logging {

struct ExtraFile {
  std::string name;  // "about.json", "status.json", "config.json", ...
  std::vector<uint8_t> contents;
};

// The compressed archive in memory.
Result<std::vector<uint8_t>> bundle(const std::filesystem::path& home, std::span<const ExtraFile> extra);
// The compressed archive written into `file` (open for writing), which is
// handed back; on an error the file is closed and keeps what was written.
Result<env::UniqueFd> bundle(const std::filesystem::path& home, std::span<const ExtraFile> extra, env::UniqueFd file);

}  // namespace brimlo::logging
