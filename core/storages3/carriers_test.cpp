#include "core/storages3/carriers.h"

#include <gtest/gtest.h>

#include "core/manifest3/reader.h"
#include "tests/support/blockmap_fixtures.h"

namespace brimlo::storages3::carriers {
namespace {

using namespace brimlo::testing::maps;
using ledger3::Hash32;
using testing::id16;

const Id16 kSelf = id16(0x51), kD1 = id16(0xD1), kD2 = id16(0xD2), kD3 = id16(0xD3);
const Id16 kOtherFolder = id16(0xf9);
constexpr uint8_t kLost = 3;

TEST(StoragesCarriers, DestinationsKeepConfiguredOrderAndCarriersWithNonePassing) {
  const CarrierConfig config{{"a", {kD2, kD1}}, {"b", {}}, {"c", {kD3}}};
  EXPECT_EQ(carrier_destinations(config, [](const Id16& d) { return d != kD3; }),
            (CarrierConfig{{"a", {kD2, kD1}}, {"c", {}}}));
  manifest3::HeldIndex held;
  held.devices = {kD1, kD3};
  EXPECT_EQ(carrier_destinations_held(config, held), (CarrierConfig{{"a", {kD1}}, {"c", {kD3}}}));
}

TEST(StoragesCarriers, DropEventsOnePerPackInOrder) {
  const std::vector<Hash32> packs{h(2), h(1)};
  const std::vector<ledger3::Event> want{ledger3::Event{ledger3::PackDropped{{"car", h(2)}}},
                                         ledger3::Event{ledger3::PackDropped{{"car", h(1)}}}};
  EXPECT_EQ(drop_events("car", packs), want);
  EXPECT_TRUE(drop_events("car", {}).empty());
}

// Packs on carrier "car": 1 with blocks 10 and 11; 2 whose only block is lost;
// 3 not in the table; 4 of another folder; 5 dropped from the carrier; 6
// stored there before the carrier was retired; 7 not on the carrier.
struct Carried {
  TableDir dir;
  MapTable table = dir.open();
  ledger3::LedgerView view;
  manifest3::HeldIndex held;

  Carried() {
    // Block 10, held everywhere, also lies in packs 4 to 7: only the view keeps them out.
    TableDir::apply(table, {update(kA, {rec(kA, 1, 1, {{h(1), 0}, {h(2), 0}, {h(4), 0}, {h(5), 0}, {h(6), 0}, {h(7), 0}},
                                            {entry(10, 0, 0), entry(11, 0, 100), entry(12, 1, 0), entry(10, 2, 0),
                                             entry(10, 3, 0), entry(10, 4, 0), entry(10, 5, 0)},
                                            {{h(12), h(2), 0, kLost}})})});
    view.tables.dev(kSelf);
    uint16_t car = *view.tables.storage("car"), other = *view.tables.storage("elsewhere");
    view.retired["car"] = 4;
    for (uint8_t n = 1; n <= 7; ++n) {
      auto& record = view.packs.get_or_add(h(n));
      record.folder = *view.tables.folder(n == 4 ? kOtherFolder : kFolder);
      auto& place = record.place_mut(n == 7 ? other : car);
      place.stored_by = 1;
      place.stored_at = n == 6 ? 3 : 5;
      if (n == 5) place.dropped_at = 5;
    }
    hold(10, {kSelf, kD1, kD2});
    hold(11, {kSelf, kD1});
  }
  void hold(uint8_t object, std::vector<Id16> devices) { held.objects[h(object)].devices = std::move(devices); }
  Result<std::vector<Hash32>> delivered(const std::optional<std::vector<Id16>>& destinations,
                                        std::string_view carrier = "car") const {
    return delivered_packs(view, table, kFolder, carrier, held, kSelf, destinations);
  }
};

TEST(StoragesCarriers, DeliveredPacksByDestinations) {
  Carried c;
  struct Case {
    std::optional<std::vector<Id16>> destinations;
    std::vector<Hash32> delivered;
  };
  const Case cases[] = {
      {std::vector<Id16>{kD1}, {h(1), h(2)}},
      {std::vector<Id16>{kD1, kD2}, {h(2)}},     // block 11 has not reached D2
      {std::vector<Id16>{}, {h(1), h(2)}},       // no destination has published yet
      {std::nullopt, {h(1), h(2)}},              // this device and another hold every block
  };
  for (const Case& k : cases) {
    auto got = c.delivered(k.destinations);
    ASSERT_TRUE(got.ok()) << got.error().full();
    EXPECT_EQ(*got, k.delivered) << (k.destinations ? k.destinations->size() : 99);
  }
  c.hold(11, {kSelf});  // only here: kept without destinations
  EXPECT_EQ(*c.delivered(std::nullopt), std::vector<Hash32>{h(2)});
  c.hold(11, {kD1, kD2});  // not here: kept too
  EXPECT_EQ(*c.delivered(std::nullopt), std::vector<Hash32>{h(2)});
  EXPECT_TRUE(c.delivered(std::vector<Id16>{}, "unknown")->empty());
}

TEST(StoragesCarriers, AnUnreadableTableDeliversNothing) {
  Carried c;
  c.table.file.reset();
  auto got = c.delivered(std::vector<Id16>{kD1});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().full(), "empty table");
}

}  // namespace
}  // namespace brimlo::storages3::carriers
