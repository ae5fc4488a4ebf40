// `LocalDirStorage`: every object one file under a directory (an internal disk,
// a NAS mount, a network share). No index, no lock file: object key k is the
// file root/k. Names beginning with "." are never objects (temporary files).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "core/freespace.h"
#include "core/storage.h"

namespace brimlo {

class LocalDirStorage final : public Storage {
 public:
  // Creates the directory and its missing parents ("create {}" on failure).
  static Result<std::unique_ptr<LocalDirStorage>> make(std::string name, std::filesystem::path root);

  // Free space kept on the root's file system when writing chunks and packs.
  void set_min_free(std::optional<MinFree> min) { min_free_ = min; }
  const std::filesystem::path& root() const { return root_; }

  std::string name() const override { return name_; }
  Result<bool> put_if_absent(std::string_view key, std::span<const uint8_t> bytes) override;
  Result<std::optional<Bytes>> get_bounded(std::string_view key, uint64_t max) override;
  Result<bool> exists(std::string_view key) override;
  Result<std::vector<std::string>> list_after(std::string_view prefix, std::string_view after) override;
  Status remove(std::string_view key) override;
  Result<std::optional<Bytes>> get_range(std::string_view key, uint64_t offset, uint64_t len) override;

 private:
  LocalDirStorage(std::string name, std::filesystem::path root) : name_(std::move(name)), root_(std::move(root)) {}

  std::string name_;
  std::filesystem::path root_;
  std::optional<MinFree> min_free_;
};

}  // namespace brimlo
