// `StorageSpec`: one configured storage, as `config.json` lists it under
// "storages" and as it travels in pairing bundles and reports. JSON is an object
// tagged by "kind": "local-dir", "s3", "rclone" or "pool".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/freespace.h"
#include "core/json.h"
#include "core/pool_disk.h"
#include "core/secret.h"
#include "core/storage.h"

namespace brimlo {

struct StorageSpec {
  // A directory on this device: an internal disk, a NAS mount, a network share.
  struct LocalDir {
    std::string name;
    std::filesystem::path path;
    bool cold = false;
    bool carrier = false;  // a transferrer: removable media emptied as others receive
    std::string place;
    std::optional<MinFree> min_free;
    friend bool operator==(const LocalDir&, const LocalDir&) = default;
  };
  struct S3 {
    std::string name;
    std::string endpoint;  // scheme://host[:port]
    std::string region;
    std::string bucket;
    std::string prefix;
    std::string access_key_id;
    std::string secret_ref;  // empty: the storage's name
    bool path_style = true;
    std::optional<std::string> storage_class;
    bool cold = false;
    std::string place;
    bool allow_insecure_http = false;
    friend bool operator==(const S3&, const S3&) = default;
  };
  struct Rclone {
    std::string name;
    std::string remote;  // "name:path"
    bool cold = false;
    std::string place;
    friend bool operator==(const Rclone&, const Rclone&) = default;
  };
  struct Pool {
    std::string name;
    std::string place;
    uint32_t reserve_percent = 5;
    uint64_t min_reserve_bytes = 2'147'483'648;
    std::vector<PoolDisk> disks;
    std::vector<std::filesystem::path> scan_roots;
    uint32_t copies = 1;
    uint32_t verify_after_days = 180;
    friend bool operator==(const Pool&, const Pool&) = default;
  };

  std::variant<LocalDir, S3, Rclone, Pool> v;

  const std::string& name() const;
  // The place, or "home" (local-dir, pool) / "cloud" (s3, rclone) when empty.
  std::string place() const;
  bool is_cold() const;
  // One line for storage listings.
  std::string describe() const;
  // Where the data lives, normalised, to spot one storage configured twice; none for a pool.
  std::optional<std::string> location_key() const;

  // A stored secret by its name.
  using SecretLookup = std::function<std::optional<SecretString>(std::string_view)>;
  // `hint`: the conditional-write capability an earlier probe found, if any.
  Result<std::unique_ptr<Storage>> open_with_options(const SecretLookup& secrets, std::optional<bool> hint) const;
  Result<std::unique_ptr<Storage>> open() const;

  // "kind" first; fails with "path contains invalid UTF-8 characters".
  Result<json::Value> to_json() const;
  static Result<StorageSpec> from_json(const json::Value& v);
  static Result<json::Value> list_to_json(const std::vector<StorageSpec>& specs);
  static Result<std::vector<StorageSpec>> list_from_json(const json::Value& v);

  friend bool operator==(const StorageSpec&, const StorageSpec&) = default;
};

namespace storage {
// Splits at every "/", drops the empty pieces, joins the rest with "/".
std::string trim_slashes(std::string_view text);
// "BRIMLO_S3_SECRET_{}": the name upper-cased, each character that is not an
// ASCII letter or digit replaced by "_".
std::string s3_secret_variable(std::string_view storage_name);
}  // namespace storage

}  // namespace brimlo
