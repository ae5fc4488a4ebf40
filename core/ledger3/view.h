// The merged view of every device's ledger: which packs exist and where their
// copies lie, which record streams were announced, what each device has seen
// of the others, and the vault's folders, storages, snapshots and backups.
//
// Pack records are kept small because a vault holds millions of them: devices,
// folders and storages are interned in `Tables` and records hold their
// indexes; each place keeps three 64-bit device masks, and only devices with
// an index of 64 or more cost an entry in `extra_marks`. Every effect of
// applying a batch is a union, a maximum or a last-writer-wins decision under
// one total order of stamps, so the content does not depend on the order in
// which devices' batches arrive (the numbering inside `tables` does).
#pragma once

#include <compare>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/ledger3/events.h"
#include "core/ledger3/scope.h"

namespace brimlo::compact {
class Reader;
class Writer;
}  // namespace brimlo::compact

namespace brimlo::ledger3 {

inline constexpr uint32_t kNoFolder = 0xFFFFFFFF;
inline constexpr size_t kMaxDevices = 65535;
inline constexpr size_t kMaxStorages = 65535;
inline constexpr size_t kMaxFolders = 4294967295;

// Device marks on a place.
inline constexpr uint8_t kMarkStored = 0;
inline constexpr uint8_t kMarkVerified = 1;
inline constexpr uint8_t kMarkDropped = 2;

// A last-writer-wins stamp with the writer as a device index of one view.
struct PackStamp {
  uint64_t clock = 0;
  uint64_t seq = 0;
  uint32_t index = 0;
  uint16_t dev = 0;
  friend bool operator==(const PackStamp&, const PackStamp&) = default;
};

// The same stamp with the full device id; ordered by (clock, device, seq, index).
struct EventStamp {
  uint64_t clock = 0;
  Id16 device{};
  uint64_t seq = 0;
  uint32_t index = 0;
  friend auto operator<=>(const EventStamp&, const EventStamp&) = default;
};

// A pack's copy on one storage.
struct PackPlace {
  uint64_t stored_by = 0;  // bit i: device index i reported it stored
  uint64_t verified_by = 0;
  uint64_t dropped_by = 0;
  uint64_t stored_at = 0;  // highest batch clocks of each mark
  uint64_t verified_at = 0;
  uint64_t dropped_at = 0;
  uint32_t stored_utc = 0;  // highest batch times of stores and verifications
  uint32_t verified_utc = 0;
  friend bool operator==(const PackPlace&, const PackPlace&) = default;
};

// A pack event of a shared folder's ledger, held back until the view is finished.
struct MemberEvent {
  uint16_t kind = 0;  // the event tag: 3 stored, 4 verified, 5 dropped
  uint16_t storage = 0;
  uint32_t folder = 0;  // the scope's folder
  uint8_t size_class = 0;
  uint64_t map_seq = 0;
  PackStamp stamp;
  uint32_t time = 0;
  friend bool operator==(const MemberEvent&, const MemberEvent&) = default;
};

// The places of a pack in order of first mention; the first two live inside
// the record, the rest spill to the heap.
class PlaceList {
 public:
  struct Entry {
    uint16_t storage = 0;
    PackPlace place;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  size_t size() const { return n_ < kInline ? n_ : kInline + spill_.size(); }
  bool empty() const { return n_ == 0; }
  Entry& operator[](size_t i) { return i < kInline ? inline_[i] : spill_[i - kInline]; }
  const Entry& operator[](size_t i) const { return i < kInline ? inline_[i] : spill_[i - kInline]; }
  Entry& push_back(Entry e);
  void reserve(size_t n) {
    if (n > kInline) spill_.reserve(n - kInline);
  }

  template <typename Fn>
  void for_each(Fn&& fn) const {
    for (size_t i = 0; i < size(); ++i) fn((*this)[i]);
  }
  friend bool operator==(const PlaceList& a, const PlaceList& b);

 private:
  static constexpr size_t kInline = 2;
  Entry inline_[kInline];
  uint8_t n_ = 0;  // entries held inline
  std::vector<Entry> spill_;
};

struct PackRecord {
  uint8_t size_class = 0;
  uint32_t folder = kNoFolder;
  uint16_t writer = 0;  // meaningful only once a store set the origin (stamp.seq != 0)
  uint64_t map_seq = 0;
  PackStamp stamp;  // of the store that set the origin; zero while none did
  PlaceList places;
  std::unique_ptr<std::vector<MemberEvent>> member_events;  // absent when none

  PackRecord() = default;
  PackRecord(const PackRecord& o);
  PackRecord& operator=(const PackRecord& o);
  PackRecord(PackRecord&&) noexcept = default;
  PackRecord& operator=(PackRecord&&) noexcept = default;

  bool has_origin() const { return stamp.seq != 0; }
  // The place on a storage, appended all zero when missing.
  PackPlace& place_mut(uint16_t storage);
  const PackPlace* place(uint16_t storage) const;
  friend bool operator==(const PackRecord& a, const PackRecord& b);
};

// Packs by id: a hashed lookup over a list kept in insertion order, so that
// iteration (and so the encoding) is the same for equal histories. The list
// never moves its records when it grows, so a vault of millions of packs
// does not briefly need its table twice over.
class PackTable {
 public:
  using Entry = std::pair<Hash32, PackRecord>;

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void reserve(size_t n);
  const PackRecord* find(const Hash32& pack) const;
  PackRecord* find(const Hash32& pack);
  // The record of the pack, created empty (no origin, unknown folder) when missing.
  PackRecord& get_or_add(const Hash32& pack);

  std::deque<Entry>::iterator begin() { return entries_.begin(); }
  std::deque<Entry>::iterator end() { return entries_.end(); }
  std::deque<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::deque<Entry>::const_iterator end() const { return entries_.end(); }

  // Equal when both hold the same packs with equal records, whatever the order.
  friend bool operator==(const PackTable& a, const PackTable& b);

 private:
  size_t slot_of(const Hash32& pack) const;  // the slot holding it, or the empty one it would take
  void rehash(size_t entries);
  std::deque<Entry> entries_;
  std::vector<uint32_t> slots_;  // 0 empty, else entry position + 1
};

struct IdHash {
  size_t operator()(const Id16& id) const noexcept;
};
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
};

// Devices, folders and storages by index. Indexes are positions in the lists
// and never change once given; lookups find an element's first position.
class Tables {
 public:
  // The element's index, added when new; none when the table is full.
  std::optional<uint16_t> dev(const Id16& device);
  std::optional<uint32_t> folder(const Id16& folder);
  std::optional<uint16_t> storage(std::string_view name);
  // Lookups that never add.
  std::optional<uint16_t> find_dev(const Id16& device) const;
  std::optional<uint32_t> find_folder(const Id16& folder) const;
  std::optional<uint16_t> find_storage(std::string_view name) const;
  // The element at an index; null outside the table.
  const Id16* device_at(uint16_t i) const { return i < devices_.size() ? &devices_[i] : nullptr; }
  const Id16* folder_at(uint32_t i) const { return i < folders_.size() ? &folders_[i] : nullptr; }
  const std::string* storage_at(uint16_t i) const { return i < storages_.size() ? &storages_[i] : nullptr; }

  const std::vector<Id16>& devices() const { return devices_; }
  const std::vector<Id16>& folders() const { return folders_; }
  const std::vector<std::string>& storages() const { return storages_; }

  // Rebuilds the tables from their lists, as read from an encoded view: each
  // list is cut to its capacity; a later duplicate keeps its slot but is not
  // found by lookups.
  static Tables from_lists(std::vector<Id16> devices, std::vector<Id16> folders, std::vector<std::string> storages);

  friend bool operator==(const Tables& a, const Tables& b) {
    return a.devices_ == b.devices_ && a.folders_ == b.folders_ && a.storages_ == b.storages_;
  }

 private:
  std::vector<Id16> devices_;
  std::vector<Id16> folders_;
  std::vector<std::string> storages_;
  std::unordered_map<Id16, uint16_t, IdHash> dev_index_;
  std::unordered_map<Id16, uint32_t, IdHash> folder_index_;
  std::unordered_map<std::string, uint16_t, NameHash, std::equal_to<>> storage_index_;
};

// Marks of devices with an index of 64 or more: (pack, storage index, mark).
struct MarkKey {
  Hash32 pack{};
  uint16_t storage = 0;
  uint8_t mark = 0;
  friend auto operator<=>(const MarkKey&, const MarkKey&) = default;
};
using ExtraMarks = std::map<MarkKey, std::set<uint16_t>>;

// Sets the device's bit in the mask below index 64, else adds it to the
// extra marks under the key.
void add_dev(uint64_t& mask, ExtraMarks& extra, const MarkKey& key, uint16_t dev);
// The place's device mask of a mark.
uint64_t& mask_of(PackPlace& place, uint8_t mark);
uint64_t mask_of(const PackPlace& place, uint8_t mark);
// Adds a device's mark (the key's) to the place and raises the mark's clock,
// and for stores and verifications its time.
void mark_dev(PackPlace& place, ExtraMarks& extra, const MarkKey& key, uint16_t dev, uint64_t clock, uint32_t time);
// The stamp with its device index turned into the id through the tables
// (an index outside them stands for the all-zero id).
EventStamp full_stamp(const PackStamp& stamp, const Tables& tables);
// Sorts member events by every field (kind, storage, folder, class, map_seq,
// stamp clock, seq, index, device, time) and removes repeats.
void sort_member_events(std::vector<MemberEvent>& events);

// One record stream: (record kind, scope, writing device).
struct StreamKey {
  uint8_t kind = 0;
  Id16 scope{};
  Id16 device{};
  friend auto operator<=>(const StreamKey&, const StreamKey&) = default;
};

struct Announced {
  uint64_t base = 0;  // equal to the record's own seq for a base record
  uint16_t parts = 0;
  Hash32 body_hash{};
  uint64_t size = 0;
  uint64_t at = 0;  // lowest batch seq of the announcing ledger that carried it
  friend bool operator==(const Announced&, const Announced&) = default;
};

// The newest base record of a stream.
struct StreamBase {
  Hash32 body_hash{};
  uint64_t seq = 0;
  uint16_t parts = 0;
  friend bool operator==(const StreamBase&, const StreamBase&) = default;
};

struct Stream {
  std::map<uint64_t, Announced> announced;
  uint64_t base = 0;  // highest seq of an announced base record; snapshot streams keep 0

  // Walking down from the highest seq, the first announcement that is a base record.
  std::optional<StreamBase> base_record() const;
  friend bool operator==(const Stream&, const Stream&) = default;
};

struct SnapshotKey {
  Id16 backup{};
  Id16 device{};  // the device whose ledger took it
  uint64_t seq = 0;
  friend auto operator<=>(const SnapshotKey&, const SnapshotKey&) = default;
};

struct SnapshotRecord {
  bool taken = false;
  int64_t taken_utc = 0;
  int64_t expires_utc = 0;
  uint64_t files = 0;
  uint64_t bytes = 0;
  bool expired = false;
  std::optional<EventStamp> stamp;  // of the SnapshotTaken that set the first five fields
  friend bool operator==(const SnapshotRecord&, const SnapshotRecord&) = default;
};

// One live copy of a pack.
struct PackCopy {
  std::string storage;  // empty when the place's index lies outside the storage table
  std::vector<Id16> stored_by;  // ascending
  std::vector<Id16> verified_by;
  int64_t stored_utc = 0;
  int64_t verified_utc = 0;
  bool cross_verified = false;
  friend bool operator==(const PackCopy&, const PackCopy&) = default;
};

// Where a block lies inside a pack.
struct Place {
  Hash32 pack{};
  uint32_t offset = 0;
  uint32_t len = 0;
  friend auto operator<=>(const Place&, const Place&) = default;
};

struct BlockPlace {
  std::vector<std::string> storages;  // holding the pack live, ascending
  Place place;
  bool marked = false;
  friend bool operator==(const BlockPlace&, const BlockPlace&) = default;
};

// How the view reaches a folder's block-map table. A table that cannot answer
// gives no places and no marks.
class BlockMapView {
 public:
  virtual ~BlockMapView() = default;
  virtual std::vector<Place> places_of(const Hash32& block) const = 0;
  virtual bool is_marked(const Place& place) const = 0;
};

using AckMap = std::map<Id16, uint64_t>;

struct LedgerView {
  PackTable packs;
  std::map<StreamKey, Stream> streams;
  Tables tables;
  ExtraMarks extra_marks;
  std::map<Id16, std::string> device_names;
  std::map<Id16, EventStamp> name_stamps;
  std::set<Id16> folders;
  uint64_t max_clock = 0;
  std::map<std::string, uint64_t, std::less<>> retired;  // storage name -> highest retirement clock
  uint64_t batches = 0;
  std::map<Id16, AckMap> vault_acks;  // acknowledging device -> device -> seq
  std::map<std::pair<Id16, Id16>, AckMap> folder_acks;  // (folder, acknowledging device) -> ...
  std::set<Id16> forked;
  std::set<std::pair<StreamKey, uint64_t>> conflicts;
  std::map<SnapshotKey, SnapshotRecord> snapshots;
  std::set<Id16> backups_stopped;
  uint64_t events_refused = 0;
  uint64_t events_unknown = 0;
  uint64_t spare_count = 0;
  bool finished = false;

  friend bool operator==(const LedgerView&, const LedgerView&) = default;

  // --- applying (never fails: what may not be applied is counted) ---

  // Applies one batch under its scope, asking the roles about folder writes.
  void apply_scoped_with(const Batch& batch, const EventScope& scope, const FolderRoles& roles);
  // Records an announcement of the stream (kind, scope, device) carried by batch `at`.
  void announce(const Id16& device, uint64_t at, const Announcement& a);
  // Records a verification (mark 1) or drop (mark 2); false only when the
  // storage table is full.
  bool mark_place(const PackOn& on, uint8_t mark, uint64_t clock, uint16_t dev, uint32_t time);

  // --- combining views (never fail: what no longer fits the tables is left out)

  // Folds another view into this one by the rules of applying: unions,
  // maxima, sums and last-writer-wins stamps, indexes translated on the way.
  void merge(const LedgerView& source);
  // What one device's own ledger contributed, as far as the view tells: its
  // marks, origins, announcements, name, acknowledgements and snapshots. The
  // tables are kept whole, so indexes mean the same as here.
  LedgerView restricted_to(const Id16& device) const;

  // --- queries (read only; unknown packs, storages and devices give false or nothing) ---

  // Stored by someone, not dropped since (equal clocks count as dropped), and
  // its storage not retired since.
  bool live(const Hash32& pack, uint16_t storage, const PackPlace& place) const;
  bool is_held(const Hash32& pack, std::string_view storage) const;
  // Storages of the live places, ascending.
  std::vector<std::string> holders(const Hash32& pack) const;
  // The live copies, by storage name.
  std::vector<PackCopy> copies(const Hash32& pack) const;
  // The devices of a mark on a place (mask bits and extra marks), ascending.
  std::vector<Id16> set_of(const Hash32& pack, uint16_t storage, uint8_t mark, uint64_t mask) const;
  // A drop report at or after the newest store report; retirement not considered.
  bool dropped_from(const Hash32& pack, std::string_view storage) const;
  std::optional<Id16> pack_folder(const Hash32& pack) const;
  std::optional<Id16> pack_writer(const Hash32& pack) const;
  // Places of a block whose pack is held somewhere: unmarked first, then by place.
  std::vector<BlockPlace> block_places(const Hash32& block, const BlockMapView& table) const;
  // Storages of the unmarked places of a block.
  std::set<std::string> block_copies(const Hash32& block, const BlockMapView& table) const;
  // Up to which seq of `of`'s ledger `by` has said it has seen it.
  uint64_t acked(const Id16& by, const Id16& of, const std::optional<Id16>& folder) const;
  // Whether every listed device other than the target saw the target's ledger up to seq.
  bool vault_acked_by_all(std::span<const Id16> devices, const Id16& target, uint64_t seq) const;
  std::optional<Announced> announced(uint8_t kind, const Id16& scope, const Id16& device, uint64_t seq) const;

  // --- encoding (a format shared between devices: checkpoints carry it) ---

  void encode(compact::Writer& w) const;
  std::vector<uint8_t> to_compact() const;
  // Reads one view and leaves the reader after it. Any fault fails the whole view.
  static Result<LedgerView> decode(compact::Reader& r);
};

// Batch times are kept as u32 seconds: before 1970 is 0, past u32 the top.
uint32_t clamp_time(int64_t utc);

}  // namespace brimlo::ledger3
