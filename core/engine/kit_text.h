// The recovery kit of the vault this engine opened, made from the recovery key
// it holds in this process (after `init`, or once the recovery words were given).
#pragma once

#include "core/error.h"
#include "core/secret.h"

namespace brimlo {
class Engine;
}

namespace brimlo::engine {

// The kit with the newest vault key's words and the recovery words. Fails on a
// member device, which holds no vault key, and when no recovery key is held.
Result<SecretString> recovery_kit_text(const Engine& e);

}  // namespace brimlo::engine
