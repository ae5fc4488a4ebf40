// Strongroom records: for a Strongroom folder, the folder key wrapped once for
// each enrolled security key, with the key check and the times of change.
// Only an owner of the folder writes them; the newest per folder describes it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/membership3.h"
#include "core/membership3/store.h"
#include "core/record/body.h"
#include "core/strongroom.h"

namespace brimlo::membership3 {

inline constexpr size_t kMaxWraps = 64;
inline constexpr size_t kMaxMarks = 65'536;
inline constexpr size_t kMaxCheckHex = 128;
inline constexpr size_t kMaxWrapText = 4'096;

// One enrolled security key.
struct Wrap {
  std::string method;  // "fido2" or "software"
  std::string credential;
  std::string salt_hex;
  std::string wrapped_key_hex;
  std::string label;
  int64_t added_utc = 0;  // 0: not recorded
  friend bool operator==(const Wrap&, const Wrap&) = default;
};

struct StrongroomRecord : record::RecordBody {
  static constexpr record::Kind kKind = record::Kind::Strongroom;
  Id16 folder{};
  uint32_t number = 0;
  std::vector<Wrap> wraps;
  std::string check_hex;
  int64_t updated_utc = 0;
  Stamp stamp;
  std::optional<std::vector<uint8_t>> note;
  std::optional<Id16> converted_from;  // the folder this Strongroom replaces
  std::vector<std::pair<Id16, uint64_t>> marks;
  bool rekeyed = false;

  void encode(compact::Writer& w) const;
  static Result<StrongroomRecord> decode(compact::Reader& r);
  Status check(const record::RecordHeader& header) const override;

  Result<strongroom::StrongroomInfo> info() const;
  static Result<std::vector<Wrap>> wraps_of(const strongroom::StrongroomInfo& info);
};

// The newest Strongroom record of every folder, by folder id.
Result<std::map<Id16, StrongroomRecord>> read_strongrooms(StorageList storages, const Id16& vault,
                                                          const record::RecordKeys& keys,
                                                          const record::RecordTrust& trust, RecordsRefused& tally);

}  // namespace brimlo::membership3
