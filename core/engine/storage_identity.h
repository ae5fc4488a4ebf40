// A storage's own identity: a random id kept on the storage itself in
// `vault/storage-id.json`, so that every device recognises the storage
// whatever name it is configured under.
#pragma once

#include <string>

#include "core/error.h"

namespace brimlo {
class Storage;
}

namespace brimlo::engine {

// The identity (32 hex digits); made at random and stored when absent. Fails
// when the storage cannot be read or written.
Result<std::string> storage_identity(Storage& storage);

}  // namespace brimlo::engine
