#include <gtest/gtest.h>

#include <fstream>

#include "core/engine/engine.h"
#include "core/engine/ledger3_ops.h"
#include "core/hex.h"
#include "core/ledger3/view.h"
#include "core/packs.h"
#include "core/record/kinds.h"
#include "core/util.h"
#include "tests/support/engine_home.h"

namespace brimlo {
namespace {

using testing::EngineHome;

const std::string kKitchen = "aaaaaaaa111111111111111111111111";
const std::string kStudio = "bbbbbbbb222222222222222222222222";

void know(Engine& e, const std::string& id, std::string name) {
  Id key = Id::from_text_unchecked(id);
  e.device_cache().devices.insert_or_assign(key, vault::DeviceRecord{.device_id = key, .name = std::move(name)});
}

json::Value carrier_for_file(const EngineHome& h) {
  auto v = util::read_json<json::Value>(h.home() / "config.json");
  EXPECT_TRUE(v.ok());
  return v.ok() && v->contains("carrier_for") ? (*v)["carrier_for"] : json::Value();
}

TEST(Carriers, DestinationsByNameOrIdPrefixOnceEach) {
  EngineHome h;
  Engine e = h.open();
  know(e, kKitchen, "Kitchen");
  know(e, kStudio, "Studio");
  e.config().storages.push_back(StorageSpec{StorageSpec::LocalDir{.name = "stick", .path = "/s", .carrier = true}});
  e.config().storages.push_back(StorageSpec{StorageSpec::LocalDir{.name = "plain", .path = "/p"}});

  auto names = e.set_carrier_for("stick", {" kitchen ", "aaaaaaaa", "", "bbbbbbbb2"});
  ASSERT_TRUE(names.ok()) << names.error().full();
  EXPECT_EQ(*names, (std::vector<std::string>{"Kitchen", "Studio"}));
  EXPECT_EQ(carrier_for_file(h)["stick"], json::Value::array({kKitchen, kStudio}));

  struct Case {
    std::string storage, device, message;
  } refusals[] = {
      {"nothing", "Kitchen", "unknown storage nothing"},
      {"plain", "Kitchen", "plain is not a transferrer"},
      {"stick", "aaaaaaa", "no device named aaaaaaa in this vault"},  // seven characters: names only
  };
  for (const auto& c : refusals) {
    auto r = e.set_carrier_for(c.storage, {c.device});
    ASSERT_FALSE(r.ok()) << c.device;
    EXPECT_EQ(r.error().full(), c.message);
  }
  EXPECT_EQ(e.config().carrier_for.at("stick").size(), 2u) << "a refusal saves nothing";

  // A destination the device list no longer knows shows its id's first 8 characters.
  e.device_cache().devices.erase(Id::from_text_unchecked(kStudio));
  EXPECT_EQ(e.carrier_destination_names(),
            (std::map<std::string, std::vector<std::string>>{{"stick", {"Kitchen", "bbbbbbbb"}}}));

  ASSERT_TRUE(e.set_carrier_for("stick", {}).ok());
  EXPECT_TRUE(carrier_for_file(h).is_null()) << "an empty list removes the entry";
}

TEST(Carriers, PruningKeepsPacksNoDestinationIsKnownToHold) {
  EngineHome h;
  Engine e = h.open();
  h.add_storage(e, "s1");
  auto id = e.add_folder("Docs", h.dir() / "docs");
  ASSERT_TRUE(id.ok()) << id.error().full();
  const vault::FolderRecord folder = e.keyring().folders.at(Id::from_text_unchecked(*id));
  EXPECT_TRUE(e.prune_carriers(folder).ok()) << "no transferrer: nothing to do";

  std::filesystem::create_directories(h.dir() / "stick");
  e.config().storages.push_back(
      StorageSpec{StorageSpec::LocalDir{.name = "stick", .path = h.dir() / "stick", .carrier = true}});
  know(e, kKitchen, "Kitchen");
  ASSERT_TRUE(e.set_carrier_for("stick", {"Kitchen"}).ok());
  ledger3::Hash32 pack{};
  pack.fill(7);
  const std::string key = packs::pack_key(hex::encode(pack));
  std::filesystem::create_directories((h.dir() / "stick" / key).parent_path());
  std::ofstream(h.dir() / "stick" / key) << "pack";
  e.ledger3().core().pending.push_back(
      ledger3::Event{ledger3::PackStored{"stick", pack, 1, record::parse_id16(*id).value(), 0}});
  ASSERT_TRUE(e.commit3().ok());

  for (const vault::FolderRecord& f : {folder, vault::FolderRecord{.folder_id = folder.folder_id, .name = "Docs"}}) {
    auto pruned = e.prune_carriers(f);
    ASSERT_TRUE(pruned.ok()) << pruned.error().full();
    EXPECT_TRUE(std::filesystem::exists(h.dir() / "stick" / key));
  }
  auto view = e.ledger3().view3();
  ASSERT_TRUE(view.ok()) << view.error().full();
  EXPECT_TRUE(view->is_held(pack, "stick"));
}

}  // namespace
}  // namespace brimlo
