// Renaming the storages of the view to this device's own names. Devices name
// storages in their own configurations, and their ledger events carry those
// names; per writing device, an alias says which storage of this device each
// of its names means.
#pragma once

#include <map>
#include <string>

#include "core/ledger3/view.h"

namespace brimlo::storages3::aliases {

// Writing device -> its storage name -> this device's storage name.
using Aliases = std::map<ledger3::Id16, std::map<std::string, std::string>>;

// Moves each place to the storage its devices' aliases name (stores first,
// then drops, then verifications decide), merging places that meet, and
// sorts every pack's places by storage index. Only for a finished copy: the
// raw view keeps the names as written.
ledger3::LedgerView localize(ledger3::LedgerView view, const Aliases& aliases);

}  // namespace brimlo::storages3::aliases
