// The object-store interface every backend and wrapper implements, and the
// small rules shared by all of them: object keys, size bounds and `TooLarge`.
//
// Keys are relative, "/"-separated, portable paths: blocks under "chunks/",
// packs under "packs/", record parts ending in ".rec". A `Storage` may be used
// from several threads at once; each implementation guards its own state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/packs.h"

namespace brimlo {

using Bytes = std::vector<uint8_t>;

// A pack a pack store has built and stored: its name and members in pack order.
struct NewPack {
  std::string name;
  std::vector<std::pair<std::string, packs::PackLoc>> members;
  friend bool operator==(const NewPack&, const NewPack&) = default;
};

using PackItem = std::pair<std::string, Bytes>;      // (object name, bytes)
using PackMember = std::pair<std::string, packs::PackLoc>;  // (object key, where it lies)

// The fifteen operations, in their slot order. Operations with a default may be
// left alone; an implementation defines at least one of `list` and `list_after`.
// ("delete" is a C++ keyword, so that operation is `remove`.)
class Storage {
 public:
  virtual ~Storage() = default;

  // The storage's configured name.
  virtual std::string name() const = 0;
  // Stores the bytes unless an object with the key exists; true when written now.
  virtual Result<bool> put_if_absent(std::string_view key, std::span<const uint8_t> bytes) = 0;
  // `get_bounded` with the bound of the key's kind (`storage::size_bound`).
  virtual Result<std::optional<Bytes>> get(std::string_view key);
  // None when absent; `TooLarge` when the object is longer than `max`.
  virtual Result<std::optional<Bytes>> get_bounded(std::string_view key, uint64_t max) = 0;
  virtual Result<bool> exists(std::string_view key) = 0;
  // `list_after` with an empty `after`.
  virtual Result<std::vector<std::string>> list(std::string_view prefix);
  // Full keys under the prefix that sort strictly after `after`, ascending by bytes.
  // The default filters `list`, keeping its order.
  virtual Result<std::vector<std::string>> list_after(std::string_view prefix, std::string_view after);
  // Removes the object; a missing one is success.
  virtual Status remove(std::string_view key) = 0;
  // At most `len` bytes from `offset`; empty at or past the end; none when absent.
  virtual Result<std::optional<Bytes>> get_range(std::string_view key, uint64_t offset, uint64_t len);
  // Default: each item as its own chunk object, in order, stopping at the first error.
  virtual Result<std::vector<bool>> put_pack(std::span<const PackItem> items);
  // Default: none, the storage does not take built packs.
  virtual Result<std::optional<std::vector<bool>>> put_built_pack(std::string_view pack_name,
                                                                  std::span<const uint8_t> pack,
                                                                  std::span<const PackMember> members);
  // The size at which this storage wants packs built; 0 when it builds none.
  virtual uint64_t pack_target() const { return 0; }
  virtual std::optional<packs::PackLoc> pack_location(std::string_view /*key*/) const { return std::nullopt; }
  // The packs built since the last call, each handed over once.
  virtual std::vector<NewPack> take_new_packs() { return {}; }
  // Whether create-only conditional writes are honoured; none when unknown.
  virtual std::optional<bool> conditional_writes() const { return std::nullopt; }
};

namespace storage {

inline constexpr uint64_t kRecordBound = 34'603'008;  // 33 MiB
inline constexpr uint64_t kChunkBound = 16'777'280;   // 16 MiB + 64
inline constexpr uint64_t kOtherBound = 268'435'456;  // 256 MiB
// The most `LocalDirStorage::get_range` reads in one call.
inline constexpr uint64_t kMaxRange = 268'435'456;

// The largest object a plain `get` reads for this key.
uint64_t size_bound(std::string_view key);
// "{} is {} bytes, more than the {} bytes an object of that kind may have; not read",
// of kind `ErrorKind::TooLarge`.
Error too_large(std::string_view key, uint64_t size, uint64_t max);
// "invalid object key {}" (the key quoted) for a key that is not a portable relative path.
Status validate_key(std::string_view key);
// As `validate_key`, for listing prefixes: the empty prefix is the root; a prefix that
// could walk outside it (absolute, "..", NUL) is refused the same way.
Status validate_prefix(std::string_view prefix);
// The key between double quotes, with quotes, backslashes and control characters escaped.
std::string quote(std::string_view key);
// "chunks/{shard}/{name}": the shard is the name's first two bytes, or the whole name when
// it is shorter or when two bytes would split a character.
std::string chunk_key(std::string_view name);
// Whether the text is valid UTF-8; and the text with invalid bytes shown as U+FFFD.
bool valid_utf8(std::string_view text);
std::string lossy_utf8(std::string_view text);
// The range [offset, offset + len) of an object's bytes, clamped to its length.
Bytes cut_range(const Bytes& object, uint64_t offset, uint64_t len);

}  // namespace storage
}  // namespace brimlo
