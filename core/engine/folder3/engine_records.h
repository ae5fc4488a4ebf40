// The engine's side of folder records from the storages: the pull of other
// devices' manifests and block maps into the folder's table and manifest
// cache, the metadata keys of the folders held here, and the copies of a block.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "core/engine/folder3/records_pull.h"
#include "core/error.h"
#include "core/membership3/grants.h"

namespace brimlo {
class Engine;
}

namespace brimlo::engine::folder3 {

// Runs `read` with the acceptor of folder records: this device's record keys
// and the membership's trust, with `view` answering for announcements.
Status with_acceptor(Engine& e, const ledger3::LedgerView& view,
                     const std::function<Status(const record::Acceptor&)>& read);
// Adds a read's refused records to the engine's count of them.
void note_refused(Engine& e, const record::RecordsRefused& tally);
// Runs under the caller's home lock; saves the manifest cache.
Result<RecordsPulled> pull_folder_records(Engine& e, const record::Id16& folder, const ledger3::LedgerView& view);
// The metadata keys of every folder held here: the keyring's and those granted.
Result<membership3::GrantedKeys> folder_keys3(const Engine& e);
// The storages holding live copies of a block of a folder (folder id in hex,
// object name of 64 hex digits); empty when anything fails.
std::set<std::string> block_copies3(Engine& e, const ledger3::LedgerView& view, std::string_view folder,
                                    std::string_view object);

}  // namespace brimlo::engine::folder3
