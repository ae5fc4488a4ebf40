// The checks readers run on the small shared records; each stops at the first failure.
#include <algorithm>

#include "core/names.h"
#include "core/records3.h"

namespace brimlo::records3 {
namespace {

Error too_many(std::string_view what) { return Error::fmt("too many {}", what); }
Error unsorted(std::string_view what) { return Error::fmt("{} are not sorted and unique", what); }
Error too_long(std::string_view what, size_t limit = kMaxNameBytes) {
  return Error::fmt("{} longer than {} bytes", what, limit);
}

// Whether each element's key is greater than the one before.
template <typename List, typename Key>
bool strictly_ascending(const List& list, Key key) {
  return std::adjacent_find(list.begin(), list.end(),
                            [&](const auto& a, const auto& b) { return !(key(a) < key(b)); }) == list.end();
}

constexpr auto first = [](const auto& pair) -> const auto& { return pair.first; };

Status check_writer(const record::RecordHeader& h, const Id16& device, uint64_t seq) {
  if (device != h.device) return Error("its device is not the record's writer");
  if (seq == 0 || seq != h.seq) return Error("its seq is not the record's");
  return {};
}

Status check_folder_writer(const record::RecordHeader& h, const Id16& folder, const Id16& device, uint64_t seq) {
  BRIMLO_TRY(check_writer(h, device, seq));
  if (folder == record::kZeroId || folder != h.scope) return Error("its folder is not the record's scope");
  return {};
}

Status check_vault_wide(const record::RecordHeader& h, const Id16& device, uint64_t seq, std::string_view message) {
  BRIMLO_TRY(check_writer(h, device, seq));
  if (h.scope != record::kZeroId) return Error(std::string(message));
  return {};
}

// Storage names with their identities, as placement and storage-name records list them.
Status check_named_ids(const TextPairs& list, std::string_view many, std::string_view order) {
  if (list.size() > kMaxListItems) return too_many(many);
  if (!strictly_ascending(list, first)) return unsorted(order);
  return {};
}

Status check_name_lengths(const TextPairs& list) {
  for (const auto& [name, id] : list) {
    if (name.size() > kMaxNameBytes) return too_long("a storage name");
    if (id.size() > kMaxNameBytes) return too_long("a storage identity");
  }
  return {};
}

}  // namespace

Status PlacementBody::check(const record::RecordHeader& h) const {
  BRIMLO_TRY(check_folder_writer(h, folder, device, seq));
  BRIMLO_TRY(check_named_ids(storage_ids, "storage identities", "storage identities"));
  if (storages.size() > kMaxListItems || places.size() > kMaxListItems) return too_many("storages or places");
  for (const auto* list : {&storages, &places})
    for (const auto& t : *list)
      if (t.size() > kMaxNameBytes) return too_long("a storage or place");
  return check_name_lengths(storage_ids);
}

Status PolicyBody::check(const record::RecordHeader& h) const {
  BRIMLO_TRY(check_vault_wide(h, device, seq, "policies are vault-wide records"));
  if (entries.size() > kMaxListItems) return too_many("folders");
  if (!strictly_ascending(entries, first)) return unsorted("folders");
  for (const auto& [folder, e] : entries) {
    if (!e.policy) continue;
    const auto& places = e.policy->min_per_place;
    if (places.size() > kMaxListItems) return too_many("places");
    if (!strictly_ascending(places, first)) return unsorted("places");
    for (const auto& [place, n] : places)
      if (place.size() > kMaxNameBytes) return too_long("a place");
  }
  return {};
}

Status StorageNamesBody::check(const record::RecordHeader& h) const {
  BRIMLO_TRY(check_vault_wide(h, device, seq, "storage names are vault-wide records"));
  BRIMLO_TRY(check_named_ids(names, "storage names", "storage names"));
  BRIMLO_TRY(check_name_lengths(names));
  const auto key = [](const StorageSettingsEntry& s) -> const std::string& { return s.key; };
  if (settings.size() > kMaxListItems || !strictly_ascending(settings, key)) return unsorted("storage settings");
  for (const auto& s : settings) {
    if (s.key.size() > kMaxNameBytes) return too_long("a storage key");
    if (s.settings.size() > kMaxNameBytes) return too_long("storage settings");
  }
  return {};
}

Status AccessBody::check(const record::RecordHeader& h) const {
  BRIMLO_TRY(check_folder_writer(h, folder, device, seq));
  if (paths.size() > kMaxListItems) return too_many("paths");
  if (!strictly_ascending(paths, first)) return unsorted("paths");
  for (const auto& [path, utc] : paths) BRIMLO_TRY(names::check_synced_path(path));
  return {};
}

Status NotesBody::check(const record::RecordHeader& h) const {
  BRIMLO_TRY(check_folder_writer(h, folder, device, seq));
  if (entries.size() > kMaxListItems) return too_many("paths");
  if (!strictly_ascending(entries, first)) return unsorted("paths");
  for (const auto& [path, note] : entries) {
    BRIMLO_TRY(names::check_synced_path(path));
    if (note.analysis.size() > kMaxAnalysisBytes) return Error("an analysis longer than 64 KiB");
    if (note.tags.size() > kMaxTags) return Error::fmt("more than {} tags", kMaxTags);
    for (const auto& tag : note.tags)
      if (tag.size() > kMaxNameBytes) return too_long("a tag");
    if (note.content_hash.size() > kMaxNameBytes) return too_long("a content hash");
    if (note.by && note.by->size() > kMaxNameBytes) return too_long("a model name");
  }
  return {};
}

Status ThumbsBody::check(const record::RecordHeader& h) const {
  BRIMLO_TRY(check_folder_writer(h, folder, device, seq));
  if (thumbnails.size() > kMaxListItems) return too_many("thumbnails");
  if (!strictly_ascending(thumbnails, first)) return unsorted("thumbnails");
  for (const auto& [key, bytes] : thumbnails)
    if (bytes.empty() || bytes.size() > kMaxThumbnailBytes) return Error("a thumbnail that is empty or over 1 MiB");
  return {};
}

}  // namespace brimlo::records3
