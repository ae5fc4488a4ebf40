// Two device directories of one vault sharing local-directory storages: the
// initialised test home ("Test laptop") and a second device ("Phone") with its
// own keys, both configured with the same storages beside them.
#pragma once

#include <filesystem>
#include <initializer_list>

#include "core/engine/engine.h"
#include "tests/support/engine_home.h"

namespace brimlo::testing {

// Adds local-directory storages under `dir` to the engine and saves its configuration.
void add_storages(Engine& e, const std::filesystem::path& dir, std::initializer_list<const char*> names);

// A second device of `a`'s vault, with its own keys, in `home`.
Engine second_device(const Engine& a, const std::filesystem::path& home);

struct DevicePair {
  EngineHome home_a;
  Engine a = home_a.open();
  Engine b = second_device(a, home_a.dir() / "b");

  DevicePair();
  // Marks a storage down for this run of the engine.
  void down(const Engine& e, const char* name);
};

}  // namespace brimlo::testing
