// A device directory made once per test binary by `Engine::init` and copied
// into a fresh directory per test: creating and unlocking a vault runs
// Argon2id over 64 MiB, which a test should pay for only when it opens.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/engine/engine.h"
#include "tests/support/tempdir.h"

namespace brimlo::testing {

class EngineHome {
 public:
  static constexpr std::string_view kPassphrase = "a passphrase long enough";
  static constexpr std::string_view kDeviceName = "Test laptop";

  // A copy of the initialised device directory at `dir()/home`.
  EngineHome();

  const std::filesystem::path& home() const { return home_; }
  // The temporary directory that holds the home (room for storages beside it).
  const std::filesystem::path& dir() const { return dir_.path(); }
  // The keys `init` handed back, as hex.
  static const std::string& master_hex();
  static const std::string& recovery_hex();
  // Opens the copy with the passphrase; fails the test on an error.
  Engine open() const;
  // Marks the copy as a member device's (one that only holds a folder shared with it).
  void make_member() const;
  // Adds the local-directory storage `dir()/name` to the engine's configuration and saves it.
  void add_storage(Engine& e, const std::string& name) const;

 private:
  TempDir dir_;
  std::filesystem::path home_;
};

}  // namespace brimlo::testing
