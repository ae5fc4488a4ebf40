// The small records devices share besides manifests, snapshots and trash:
// where a folder's new blocks go, the folders' durability policies, the
// writer's names for the vault's storages with shared per-storage settings,
// recently accessed paths, notes on files and thumbnails. Each record stands
// alone (sealed with its own seq as its base); readers run `check` on each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/crypto.h"
#include "core/error.h"
#include "core/placement.h"
#include "core/policy.h"
#include "core/record/body.h"

namespace brimlo::records3 {

using crypto::Hash32;
using policy::Policy;
using record::Id16;

inline constexpr uint64_t kMaxListItems = 1'048'576;
inline constexpr size_t kMaxNameBytes = 4096;
inline constexpr size_t kMaxAnalysisBytes = 65'536;
inline constexpr size_t kMaxTags = 64;
inline constexpr size_t kMaxThumbnailBytes = 1'048'576;

using TextPairs = std::vector<std::pair<std::string, std::string>>;

struct PlacementBody : record::RecordBody {
  Id16 folder{};
  Id16 device{};
  uint64_t seq = 0;
  uint64_t lamport = 0;
  int64_t created_utc = 0;
  std::vector<std::string> storages;
  TextPairs storage_ids;  // (storage name, storage identity), strictly ascending by name
  std::vector<std::string> places;

  Placement placement() const;
  Status check(const record::RecordHeader& header) const override;
  void encode(compact::Writer& w) const;
  static Result<PlacementBody> decode(compact::Reader& r);
};

struct PolicyWire {
  uint32_t min_copies = 0;
  std::vector<std::pair<std::string, uint32_t>> min_per_place;  // strictly ascending by place
  std::optional<uint32_t> verified_within_days;

  static PolicyWire from(const Policy& p);
  Policy policy() const;
  friend bool operator==(const PolicyWire&, const PolicyWire&) = default;
};

struct PolicyEntry {
  std::optional<PolicyWire> policy;  // absent when the folder has none
  int64_t updated_utc = 0;
  uint64_t lamport = 0;
  friend bool operator==(const PolicyEntry&, const PolicyEntry&) = default;
};

struct PolicyBody : record::RecordBody {
  Id16 device{};
  uint64_t seq = 0;
  std::vector<std::pair<Id16, PolicyEntry>> entries;  // strictly ascending by folder

  Status check(const record::RecordHeader& header) const override;
  void encode(compact::Writer& w) const;
  static Result<PolicyBody> decode(compact::Reader& r);
};

struct StorageSettingsEntry {
  std::string key;  // the storage
  Id16 by{};
  int64_t updated_utc = 0;
  std::vector<uint8_t> settings;  // the compact JSON of its settings
  friend bool operator==(const StorageSettingsEntry&, const StorageSettingsEntry&) = default;
};

struct StorageNamesBody : record::RecordBody {
  Id16 device{};
  uint64_t seq = 0;
  int64_t created_utc = 0;
  TextPairs names;  // (storage name, storage identity), strictly ascending by name
  std::vector<StorageSettingsEntry> settings;  // strictly ascending by key

  Status check(const record::RecordHeader& header) const override;
  void encode(compact::Writer& w) const;
  static Result<StorageNamesBody> decode(compact::Reader& r);
};

struct AccessBody : record::RecordBody {
  Id16 folder{};
  Id16 device{};
  uint64_t seq = 0;
  int64_t created_utc = 0;
  std::vector<std::pair<std::string, int64_t>> paths;  // strictly ascending by path

  Status check(const record::RecordHeader& header) const override;
  void encode(compact::Writer& w) const;
  static Result<AccessBody> decode(compact::Reader& r);
};

struct NoteWire {
  std::string analysis;
  std::vector<std::string> tags;
  std::string content_hash;
  std::optional<std::string> by;  // the model or author
  int64_t analysed_utc = 0;
  friend bool operator==(const NoteWire&, const NoteWire&) = default;
};

struct NotesBody : record::RecordBody {
  Id16 folder{};
  Id16 device{};
  uint64_t seq = 0;
  int64_t created_utc = 0;
  std::vector<std::pair<std::string, NoteWire>> entries;  // strictly ascending by path

  Status check(const record::RecordHeader& header) const override;
  void encode(compact::Writer& w) const;
  static Result<NotesBody> decode(compact::Reader& r);
};

struct ThumbsBody : record::RecordBody {
  Id16 folder{};
  Id16 device{};
  uint64_t seq = 0;
  std::vector<std::pair<Hash32, std::vector<uint8_t>>> thumbnails;  // strictly ascending by key

  Status check(const record::RecordHeader& header) const override;
  void encode(compact::Writer& w) const;
  static Result<ThumbsBody> decode(compact::Reader& r);
};

}  // namespace brimlo::records3
