// What a reader knows of one device's manifest chain of a folder: the view
// that applying that device's records in order builds. The publishing device
// keeps one for itself too.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "core/manifest3/record.h"
#include "core/record/either.h"

namespace brimlo::manifest3 {

// Why a chained record was not applied.
struct ApplySkip {
  enum class Type : uint8_t {
    Invalid,  // another writer's record, or a body that fails validation
    Stale,    // not newer than the view
    Gap,      // a delta that does not directly follow the view
    Broken,   // a delta whose base or predecessor does not match the view
  };
  Type type = Type::Invalid;
  std::string message;  // Invalid
  uint64_t have = 0;    // Stale, Gap: the view's seq
  uint64_t got = 0;     // Stale, Gap, Broken: the record's seq

  static ApplySkip invalid(std::string m) { return {Type::Invalid, std::move(m), 0, 0}; }
  static ApplySkip stale(uint64_t have, uint64_t got) { return {Type::Stale, {}, have, got}; }
  static ApplySkip gap(uint64_t have, uint64_t got) { return {Type::Gap, {}, have, got}; }
  static ApplySkip broken(uint64_t got) { return {Type::Broken, {}, 0, got}; }
  friend bool operator==(const ApplySkip&, const ApplySkip&) = default;
};

// The paths whose entries an applied record changed.
using ChangedPaths = std::set<std::string>;
using Applied = record::Either<ChangedPaths, ApplySkip>;

struct WriterView {
  Id16 device{};
  uint64_t seq = 0;  // 0 while nothing was applied
  uint64_t base = 0;
  Hash32 hash{};  // record hash of the last applied record
  uint64_t lamport = 0;
  int64_t created_utc = 0;
  Files files;

  // Applies one accepted record of this view's device; on a skip the view is unchanged.
  Applied apply(const ManifestBody& body, const Hash32& record_hash);

  friend bool operator==(const WriterView&, const WriterView&) = default;
};

}  // namespace brimlo::manifest3
