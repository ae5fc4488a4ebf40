#include "core/ledger/view_json.h"

#include <gtest/gtest.h>

namespace brimlo::ledger {
namespace {

Id id(std::string_view s) { return Id::from_text_unchecked(std::string(s)); }

constexpr std::string_view kEmpty =
    R"({"chunks":[],"manifests":[],"manifest_hashes":[],"devices":{},"devices_at":{},"folders":[],)"
    R"("max_lamport":0,"retired":{},"batches":0,"acks":{},"forked":[],"object_claims":0,"snapshots":[],)"
    R"("backups_stopped":[]})";

std::string refusal(std::string_view text) {
  auto v = parse_view(text);
  return v.ok() ? "accepted" : v.error().full();
}

// The empty view with one more member in front.
std::string with(std::string_view member) {
  std::string s(kEmpty);
  s.insert(1, std::string(member) + ",");
  return s;
}

// The empty view with one member's value replaced (every value there is short and flat).
std::string set(std::string_view name, std::string_view value) {
  std::string s(kEmpty);
  size_t at = s.find(fmt::format("\"{}\":", name)) + name.size() + 3;
  size_t end = s.find_first_of(",}", at);
  if (s[at] == '{') end = at + 2;
  return s.replace(at, end - at, value);
}

TEST(LedgerViewJson, EmptyViewExactBytes) {
  EXPECT_EQ(encode_view(LedgerView{}), kEmpty);
  auto back = parse_view(kEmpty);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, LedgerView{});
}

TEST(LedgerViewJson, PopulatedViewRoundTrips) {
  LedgerView v;
  ChunkRecord& r = v.chunks[{id("f"), id("c")}];
  r.object = "o\"bj\n";
  r.size = 9;
  r.devices = {id("d1")};
  r.object_at = EventPosition{3, id("d1"), 2, 1};
  r.dropped["s2"] = 4;
  Location& l = r.storages["s1"];
  l.claimed_by = {id("d1"), id("d2")};
  l.verified_by = {id("d3")};
  l.claimed_utc = -7;
  l.lamport = 5;
  l.claimed_lamport = 5;
  l.pack = PackLoc{std::string(64, 'c'), 1, 2, 262144};
  l.pack_lamport = 5;
  r.storages["s2"].lamport = 1;  // zero claim and pack lamports are left out
  v.chunks[{Id(), id("p")}].object = "p";
  v.manifests[{id("f"), id("d1")}] = 3;
  v.manifest_hashes[{id("f"), id("d1")}] = {3, "h"};
  v.devices[id("d1")] = "laptop é";
  v.devices_at[id("d1")] = EventPosition{1, id("d1"), 1, 0};
  v.folders = {id("f"), id("F-not-hex")};
  v.max_lamport = 5;
  v.retired["old"] = 2;
  v.batches = 4;
  v.acks[id("d1")][id("d2")] = 8;
  v.forked = {id("d9")};
  v.object_claims = 1;
  v.snapshots[{id("b"), id("d1"), 18446744073709551615ULL}] =
      SnapshotRecord{true, 1, 2, 3, 4, "sh", true, EventPosition{2, id("d1"), 1, 4294967295U}};
  v.snapshots[{id("b"), id("d2"), 1}].expired = true;
  v.backups_stopped = {id("b")};
  v.events_refused = 2;
  std::string text = encode_view(v);
  EXPECT_NE(text.find(R"("s2":{"claimed_by":[],"verified_by":[],"claimed_utc":0,"verified_utc":0,"lamport":1})"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("taken_at":null)"), std::string::npos);
  EXPECT_TRUE(text.ends_with(R"("backups_stopped":["b"],"events_refused":2})"));
  auto back = parse_view(text);
  ASSERT_TRUE(back.ok()) << back.error().full();
  EXPECT_EQ(*back, v);
}

TEST(LedgerViewJson, LenientReading) {
  // Only the required members; unknown members skipped at every level; repeats keep the last pair.
  auto v = parse_view(
      R"({"chunks":[[["f","c"],{"object":"a","size":1,"storages":{},"devices":[]}],)"
      R"([["f","c"],{"object":"b","size":2,"storages":{"s":{"claimed_by":["x"],"verified_by":[],"pack":null,)"
      R"("extra":{"x":[1,2]}}},"devices":["D","D"],"object_at":null,"extra":1}]],)"
      R"("manifests":[[["a","b"],1],[["a","b"],2]],"devices":{"d":"x","d":"y"},"folders":[],"max_lamport":1,)"
      R"("retired":{},"batches":0,"extra":{"x":[1,2]}})");
  ASSERT_TRUE(v.ok()) << v.error().full();
  const ChunkRecord& r = v->chunks.at({id("f"), id("c")});
  EXPECT_EQ(r.object, "b");
  EXPECT_EQ(r.devices, std::set<Id>{id("D")});
  EXPECT_EQ(r.storages.at("s").claimed_by, std::set<Id>{id("x")});
  EXPECT_EQ(v->manifests.at({id("a"), id("b")}), 2u);
  EXPECT_EQ(v->devices.at(id("d")), "y");
  EXPECT_EQ(encode_view(*v).find("\"acks\":{}") != std::string::npos, true);
  // The positional form may stop after the last required member.
  auto positional = parse_view(R"([[],[],[],{},{},[],0,{},0])");
  ASSERT_TRUE(positional.ok()) << positional.error().full();
}

TEST(LedgerViewJson, Refusals) {
  const std::pair<std::string, std::string> cases[] = {
      {"{}", "missing field `chunks`"},
      {"[]", "invalid length 0, expected struct LedgerView with 15 elements"},
      {R"([[],[],[],{},{},[],0,{},0,{},[],0,[],[],0,1])", "trailing characters"},
      {"5", "invalid type: integer `5`, expected struct LedgerView"},
      {with(R"("batches":1)"), "duplicate field `batches`"},
      {with(R"("manifests2":1,"events_refused":null)"), "invalid type: null, expected u64"},
      {R"({"chunks":{},"manifests":[]})", "invalid type: map, expected a sequence"},
      {set("devices_at", R"({"d":[1,"d",2,4294967296]})"), "invalid value: integer `4294967296`, expected u32"},
      {set("devices_at", R"({"d":[1,"d",2]})"), "invalid length 3, expected a tuple of size 4"},
      {set("devices_at", R"({"d":[1,"d",2,3,4]})"), "trailing characters"},
      {set("manifests", R"([[["a","b"],1,2]])"), "trailing characters"},
      {set("manifests", R"([[["a","b"]]])"), "invalid length 1, expected a tuple of size 2"},
      {set("snapshots", R"([[["a","b"],{}]])"), "invalid length 2, expected a tuple of size 3"},
      {set("manifest_hashes", R"([[["a","b"],[1]]])"), "invalid length 1, expected a tuple of size 2"},
      {set("chunks", R"([[["f","c"],{"object":"a","size":-1,"storages":{},"devices":[]}]])"),
       "invalid value: integer `-1`, expected u64"},
      {set("chunks", R"([[["f","c"],{"object":"a","size":1,"storages":{"s":{"claimed_by":[]}},"devices":[]}]])"),
       "missing field `verified_by`"},
      {set("max_lamport", R"("1")"), R"(invalid type: string "1", expected u64)"},
      {set("max_lamport", R"(1e3)"), "invalid type: floating point `1000`, expected u64"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(refusal(text), message) << text;
}

}  // namespace
}  // namespace brimlo::ledger
