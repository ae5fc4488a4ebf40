#include "core/ledger/events.h"

#include <gtest/gtest.h>

namespace brimlo::ledger {
namespace {

Event read(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  auto e = event_from_json(*v);
  EXPECT_TRUE(e.ok()) << text << ": " << e.error().full();
  return e.ok() ? *e : Event(Unknown{});
}

std::string refusal(std::string_view text) {
  auto v = json::parse(text);
  if (!v.ok()) return v.error().full();
  auto e = event_from_json(*v);
  return e.ok() ? "accepted" : e.error().full();
}

TEST(LedgerEvents, ChunkStoredPackIsOptionalAndNeverWrittenAsNull) {
  for (auto text : {R"({"type":"chunk_stored","folder":"f","chunk":"c","object":"o","storage":"s","size":3})",
                    R"({"type":"chunk_stored","folder":"f","chunk":"c","object":"o","storage":"s","size":3,"pack":null})"}) {
    Event e = read(text);
    ASSERT_TRUE(std::holds_alternative<ChunkStored>(e));
    EXPECT_FALSE(std::get<ChunkStored>(e).pack);
    EXPECT_EQ(json::compact(event_to_json(e)),
              R"({"type":"chunk_stored","folder":"f","chunk":"c","object":"o","storage":"s","size":3})");
  }
  Event with = read(R"({"storage":"s","size":3,"pack":{"pack_len":262144,"len":5,"offset":1,"pack":"p"},)"
                    R"("object":"o","chunk":"c","folder":"f","type":"chunk_stored"})");
  EXPECT_EQ(json::compact(event_to_json(with)),
            R"({"type":"chunk_stored","folder":"f","chunk":"c","object":"o","storage":"s","size":3,)"
            R"("pack":{"pack":"p","offset":1,"len":5,"pack_len":262144}})");
}

TEST(LedgerEvents, UnknownTagsAndTypePlacement) {
  for (auto text : {R"({"type":"something_new","x":[1,{"y":null}],"folder":5})", R"({"type":"unknown","a":1})",
                    R"({"type":"Folder_Added","folder":"f"})"}) {
    Event e = read(text);
    EXPECT_TRUE(std::holds_alternative<Unknown>(e)) << text;
    EXPECT_EQ(json::compact(event_to_json(e)), R"({"type":"unknown"})");
  }
  Event late = read(R"({"folder":"ab","extra":true,"type":"folder_added"})");
  ASSERT_TRUE(std::holds_alternative<FolderAdded>(late));
  EXPECT_EQ(std::get<FolderAdded>(late).folder.str(), "ab");
}

TEST(LedgerEvents, Refusals) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"type":"manifest_published","folder":"f","seq":1,"manifest_hash":"h"})", "missing field `files`"},
      {R"({"type":"manifest_published","folder":"f","manifest_hash":"h"})", "missing field `seq`"},
      {R"({"type":"backup_stopped","backup":"a","backup":"b"})", "duplicate field `backup`"},
      {R"({"type":"backup_stopped","type":"backup_stopped","backup":"a"})", "duplicate field `type`"},
      {R"({"backup":"a"})", "missing field `type`"},
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"("folder_added")", R"(invalid type: string "folder_added", expected internally tagged enum Event)"},
      {R"({"type":"snapshot_expired","backup":"b","device":"d","seq":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"type":"snapshot_expired","backup":"b","device":"d","seq":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"(["backup_stopped"])", "invalid length 0, expected struct variant Event::BackupStopped with 1 element"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(refusal(text), message) << text;
  Event taken = read(R"({"type":"snapshot_taken","backup":"b","seq":1,"taken_utc":-5,"expires_utc":0,)"
                     R"("files":1,"bytes":2,"snapshot_hash":"h"})");
  EXPECT_EQ(std::get<SnapshotTaken>(taken).taken_utc, -5);
  Event positional = read(R"(["folder_added","ff"])");
  EXPECT_EQ(std::get<FolderAdded>(positional).folder.str(), "ff");
}

TEST(LedgerEvents, EventListRoundTripsThroughPrettyText) {
  std::vector<Event> events = {DeviceEnrolled{"laptop \"one\""},
                               ManifestPublished{Id::from_text_unchecked("f"), 4, "h", 9},
                               SnapshotExpired{Id::from_text_unchecked("b"), Id::from_text_unchecked("d"), 2},
                               Unknown{}};
  std::string text = events_to_text(events);
  EXPECT_NE(text.find("\n    \"type\": \"device_enrolled\",\n    \"name\": \"laptop \\\"one\\\"\"\n"),
            std::string::npos)
      << text;
  auto back = events_from_json(*json::parse(text));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, events);
  EXPECT_FALSE(events_from_json(*json::parse(R"([{"type":"folder_added"}])")).ok());
}

TEST(LedgerEvents, BatchBodies) {
  auto b = Batch::parse(R"({"device":"d","seq":2,"lamport":7,"created_utc":-1,"events":[],)"
                        R"("seen":{"a":1,"b":4,"a":3}})");
  ASSERT_TRUE(b.ok()) << b.error().full();
  EXPECT_FALSE(b->prev);
  EXPECT_TRUE(b->events.empty());
  EXPECT_EQ(b->seen, (std::map<Id, uint64_t>{{Id::from_text_unchecked("a"), 3}, {Id::from_text_unchecked("b"), 4}}));
  auto plain = Batch::parse(R"({"device":"d","seq":2,"prev":null,"lamport":7,"created_utc":0,"events":[]} )");
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain->prev);
  EXPECT_TRUE(plain->seen.empty());
  const std::pair<std::string_view, std::string_view> bad[] = {
      {R"({"device":"d","seq":2,"lamport":7,"created_utc":0,"events":[]} x)", "trailing characters at line 1 column 64"},
      {R"({"device":"d","seq":2,"created_utc":0})", "missing field `lamport`"},
      {R"(["d",2,null,7])", "invalid length 4, expected struct Batch with 7 elements"},
  };
  for (const auto& [text, message] : bad) {
    auto r = Batch::parse(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().full(), message);
  }
}

}  // namespace
}  // namespace brimlo::ledger
