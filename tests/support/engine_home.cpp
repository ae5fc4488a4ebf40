#include "tests/support/engine_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "core/util.h"

namespace brimlo::testing {
namespace {

struct Template {
  TempDir dir;
  std::filesystem::path home;
  std::string master_hex;
  std::string recovery_hex;
};

const Template& made_once() {
  static const std::unique_ptr<Template> t = [] {
    auto made = std::make_unique<Template>();
    made->home = made->dir.path() / "home";
    auto created = Engine::init(made->home, EngineHome::kDeviceName, EngineHome::kPassphrase);
    if (!created.ok()) {
      ADD_FAILURE() << "init: " << created.error().full();
      std::abort();
    }
    made->master_hex = std::string(created->master_hex.view());
    made->recovery_hex = std::string(created->recovery_hex.view());
    return made;
  }();
  return *t;
}

}  // namespace

EngineHome::EngineHome() : home_(dir_.path() / "home") {
  std::filesystem::copy(made_once().home, home_, std::filesystem::copy_options::recursive);
}

const std::string& EngineHome::master_hex() { return made_once().master_hex; }
const std::string& EngineHome::recovery_hex() { return made_once().recovery_hex; }

Engine EngineHome::open() const {
  auto e = Engine::open(home_, kPassphrase);
  if (!e.ok()) {
    ADD_FAILURE() << "open: " << e.error().full();
    std::abort();
  }
  return std::move(e).value();
}

void EngineHome::make_member() const {
  auto v = util::read_json<vault::LocalVault>(home_ / "vault.json");
  ASSERT_TRUE(v.ok()) << v.error().full();
  v->member = true;
  ASSERT_TRUE(util::write_json(home_ / "vault.json", *v).ok());
}

void EngineHome::add_storage(Engine& e, const std::string& name) const {
  std::filesystem::create_directories(dir() / name);
  e.config().storages.push_back(StorageSpec{StorageSpec::LocalDir{.name = name, .path = dir() / name}});
  ASSERT_TRUE(e.config().save(e.home()).ok());
}

}  // namespace brimlo::testing
