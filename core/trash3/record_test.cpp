#include "core/trash3/record.h"

#include <gtest/gtest.h>

#include "core/trash3/settings.h"
#include "tests/support/manifest_world.h"

namespace brimlo::trash3 {
namespace {

using testing::h32;
using testing::id16;

const Id16 kFolder = id16(0xf0);
const Id16 kWriter = id16(3);

// An entry of kFolder deleted by kWriter, with its id recomputed.
Entry entry(std::string path, uint64_t clock, std::vector<uint64_t> chunk_sizes = {5}) {
  Entry e;
  e.path = std::move(path);
  e.mtime = -4;
  e.content_hash = h32(7);
  for (uint64_t s : chunk_sizes) {
    e.chunks.push_back(Chunk3{h32(1), h32(2), s, 3});
    e.size += s;
  }
  e.deleted_utc = 1'700'000'000;
  e.deleted_by = kWriter;
  e.clock = clock;
  e.id = entry_id(kFolder, e.path, kWriter, clock);
  return e;
}

std::string verdict(const Status& s) { return s.ok() ? "ok" : s.error().full(); }

TEST(TrashEntry, IdNamesTheDeletion) {
  const Id16 id = entry_id(kFolder, "a/b", kWriter, 4);
  EXPECT_NE(id, entry_id(kFolder, "a/b", kWriter, 5));
  EXPECT_NE(id, entry_id(kFolder, "a/c", kWriter, 4));
  EXPECT_NE(id, entry_id(id16(0xf1), "a/b", kWriter, 4));
  EXPECT_NE(id, entry_id(kFolder, "a/b", id16(4), 4));
  // The zero separators keep the path from running into the device.
  EXPECT_NE(entry_id(kFolder, "a", kWriter, 4), entry_id(kFolder, std::string("a\0", 2), kWriter, 4));

  Entry e = entry("a/b", 4);
  e.mtime = 9;
  e.size = 6;
  e.chunks[0].size = 6;
  e.author = id16(9);
  EXPECT_EQ(e.id, id);
  EXPECT_EQ(verdict(e.validate(kFolder, kWriter)), "ok");
}

TEST(TrashEntry, ValidationStopsAtTheFirstFault) {
  const std::string long_path(4096, 'p');
  struct Case {
    std::string name;
    std::function<void(Entry&)> change;
    std::string want;
  };
  const std::string hex = record::hex16(entry("x", 1).id);
  std::vector<Case> cases = {
      {"fine", [](Entry&) {}, "ok"},
      {"another device's deletion, before the id",
       [](Entry& e) {
         e.deleted_by = id16(4);
         e.clock = 99;
       },
       "entry " + hex + " is not the deletion of its writer"},
      {"id of another clock", [](Entry& e) { e.clock = 2; }, "entry " + hex + " does not recompute"},
      {"no chunks and no size", [](Entry& e) { e.chunks.clear(), e.size = 0; }, "ok"},
      {"no chunks but a size", [](Entry& e) { e.chunks.clear(), e.size = 5; },
       "entry \"x\" says 5 bytes but its chunks hold 0"},
      {"empty chunk", [](Entry& e) { e.chunks[0].size = 0, e.size = 0; }, "a chunk of 0 bytes"},
      {"largest chunk", [](Entry& e) { e.chunks[0].size = 16'777'216, e.size = 16'777'216; }, "ok"},
      {"chunk too large", [](Entry& e) { e.chunks[0].size = 16'777'217, e.size = 16'777'217; },
       "a chunk of 16777217 bytes"},
  };
  for (auto& c : cases) {
    Entry e = entry("x", 1);
    c.change(e);
    EXPECT_EQ(verdict(e.validate(kFolder, kWriter)), c.want) << c.name;
  }

  EXPECT_EQ(verdict(entry(long_path, 1).validate(kFolder, kWriter)), "ok");
  EXPECT_EQ(verdict(entry(long_path + "p", 1).validate(kFolder, kWriter)), "a path of 4097 bytes");
  EXPECT_NE(verdict(entry("a/.brimlo-state", 1).validate(kFolder, kWriter)), "ok");
  EXPECT_EQ(verdict(entry("../x", 1).validate(kFolder, kWriter)),
            "path must be relative to the folder and must not contain '..', '.' or empty names: ../x");
  // Chunk sizes that only overflow when summed.
  Entry big = entry("x", 1, std::vector<uint64_t>(2, 16'777'216));
  EXPECT_EQ(verdict(big.validate(kFolder, kWriter)), "ok");
  EXPECT_EQ(verdict(entry("q\"", 1, {}).validate(kFolder, kWriter)), "ok");
  Entry odd = entry("q\"", 1, {});
  odd.size = 1;
  EXPECT_EQ(verdict(odd.validate(kFolder, kWriter)), "entry \"q\\\"\" says 1 bytes but its chunks hold 0");
}

TrashBody body(uint64_t seq, uint64_t base) {
  TrashBody b;
  b.folder = kFolder;
  b.device = kWriter;
  b.seq = seq;
  b.base = base;
  b.lamport = 50;
  b.created_utc = 1'700'000'100;
  if (seq > 1) b.prev = h32(0xaa);
  return b;
}

Removal removal(const Id16& id, uint64_t lamport) { return Removal{id, 1'700'000'050, true, 1'700'000'000, lamport}; }

TEST(TrashBody, Validation) {
  const Entry a = entry("a", 1), b = entry("b", 2);
  struct Case {
    std::string name;
    TrashBody body;
    std::string want;
  };
  auto with = [](TrashBody t, const std::function<void(TrashBody&)>& f) {
    f(t);
    return t;
  };
  std::vector<Case> cases = {
      {"delta", with(body(7, 3), [](TrashBody&) {}), "ok"},
      {"seq 0", body(0, 0), "seq 0"},
      {"base above seq", body(7, 8), "base 8 for seq 7"},
      {"base 0", body(7, 0), "base 0 for seq 7"},
      {"first names a predecessor", with(body(1, 1), [](TrashBody& t) { t.prev = h32(1); }),
       "seq 1 names a predecessor"},
      {"base forgets", with(body(7, 7), [&](TrashBody& t) { t.forgotten = {a.id}; }), "a base forgets ids"},
      {"same id as entry and version", with(body(7, 7), [&](TrashBody& t) { t.entries = {a, b}, t.versions = {a}; }),
       "ok"},
      {"entry twice", with(body(7, 7), [&](TrashBody& t) { t.entries = {a, b, a}; }), "an entry appears twice"},
      {"version twice", with(body(7, 7), [&](TrashBody& t) { t.versions = {b, b}; }), "a version appears twice"},
      {"bad version", with(body(7, 7), [&](TrashBody& t) { t.versions = {entry("x/../y", 1)}; }),
       "path must be relative to the folder and must not contain '..', '.' or empty names: x/../y"},
      {"removal at the body's clock", with(body(7, 3), [&](TrashBody& t) { t.removals = {removal(a.id, 50)}; }),
       "ok"},
      {"removal from the future", with(body(7, 3), [&](TrashBody& t) { t.removals = {removal(a.id, 51)}; }),
       "a removal from the future"},
      {"removal twice",
       with(body(7, 3), [&](TrashBody& t) { t.removals = {removal(a.id, 1), removal(a.id, 2)}; }),
       "a removal appears twice"},
      {"removed and forgotten",
       with(body(7, 3), [&](TrashBody& t) { t.removals = {removal(a.id, 1)}, t.forgotten = {a.id}; }), "ok"},
      {"forgotten twice", with(body(7, 3), [&](TrashBody& t) { t.forgotten = {a.id, b.id, a.id}; }),
       "an id is forgotten twice"},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict(c.body.validate()), c.want) << c.name;

  // Entries are checked against the body's own writer.
  TrashBody other = body(7, 7);
  other.device = id16(4);
  other.entries = {a};
  EXPECT_EQ(verdict(other.validate()), "entry " + record::hex16(a.id) + " is not the deletion of its writer");
}

TEST(TrashBody, CheckAgainstTheHeader) {
  record::RecordHeader h;
  h.scope = kFolder;
  h.device = kWriter;
  h.seq = 7;
  TrashBody t = body(7, 3);
  EXPECT_EQ(verdict(t.check(h)), "ok");
  EXPECT_EQ(t.chain_link()->base, 3u);
  EXPECT_EQ(t.chain_link()->previous, h32(0xaa));
  t.seq = 8;
  t.folder = id16(1);
  t.device = id16(2);
  EXPECT_EQ(verdict(t.check(h)), "its folder is not the record's scope");
  t.folder = kFolder;
  EXPECT_EQ(verdict(t.check(h)), "its device is not the record's writer");
  t.device = kWriter;
  EXPECT_EQ(verdict(t.check(h)), "its seq is not the record's");
  t = body(7, 8);
  EXPECT_EQ(verdict(t.check(h)), "base 8 for seq 7");
}

template <typename B>
Result<B> decoded(const std::vector<uint8_t>& bytes) {
  compact::Reader r(bytes);
  auto out = B::decode(r);
  if (out.ok() && !r.done()) return Error("bytes left over");
  return out;
}

template <typename B>
std::vector<uint8_t> encoded(const B& b) {
  compact::Writer w;
  b.encode(w);
  return w.take();
}

TEST(TrashBody, EncodesAndDecodes) {
  TrashBody t = body(9, 4);
  Entry a = entry("a", 1, {3, 4});
  a.author = id16(8);
  t.entries = {a, entry("b", 2)};
  t.removals = {removal(entry("c", 3).id, 7), Removal{id16(5), -1, false, -2, 0}};
  t.versions = {entry("a", 1)};
  t.forgotten = {id16(6)};
  auto back = decoded<TrashBody>(encoded(t));
  ASSERT_TRUE(back.ok()) << back.error().full();
  EXPECT_EQ(*back, t);
  EXPECT_EQ(verdict(back->validate()), "ok");

  // A `restored` byte other than 0 or 1 is refused.
  TrashBody one = body(2, 2);
  one.removals = {Removal{id16(5), 0, true, 0, 0}};
  auto bytes = encoded(one);
  // restored is the byte after the removal's id and its one-byte utc.
  const size_t restored = bytes.size() - 1 /*forgotten*/ - 1 /*versions*/ - 1 /*lamport*/ - 1 /*deleted_utc*/ - 1;
  ASSERT_EQ(bytes[restored], 1);
  bytes[restored] = 2;
  EXPECT_FALSE(decoded<TrashBody>(bytes).ok());

  // A count the remaining bytes cannot hold is refused before anything is reserved.
  compact::Writer w;
  TrashBody empty = body(1, 1);
  auto head = encoded(empty);
  head.resize(head.size() - 4);  // drop the four empty list counts
  w.raw(head);
  w.length(uint64_t{1} << 60);
  EXPECT_FALSE(decoded<TrashBody>(w.view()).ok());
}

TEST(TrashEntry, JsonForm) {
  Entry e = entry("d/e", 3);
  json::Value j = e.to_json();
  const std::string text = json::pretty(j);
  EXPECT_NE(text.find("\"deleted_by\": [\n    3,\n    3,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"author\": null"), std::string::npos);
  auto back = Entry::from_json(*json::parse(text));
  ASSERT_TRUE(back.ok()) << back.error().full();
  EXPECT_EQ(*back, e);

  e.author = id16(0xff);
  EXPECT_EQ(*Entry::from_json(e.to_json()), e);

  json::Value no_author = e.to_json();
  no_author.erase("author");
  no_author["extra"] = 1;
  EXPECT_EQ(Entry::from_json(no_author)->author, std::nullopt);
  json::Value no_clock = e.to_json();
  no_clock.erase("clock");
  EXPECT_EQ(Entry::from_json(no_clock).error().full(), "missing field `clock`");
  auto twice = json::parse(R"({"id":1,"id":2})");
  EXPECT_EQ(Entry::from_json(*twice).error().full(), "duplicate field `id`");
  json::Value short_id = e.to_json();
  short_id["id"].erase(0);
  EXPECT_FALSE(Entry::from_json(short_id).ok());

  Removal r{id16(4), 10, true, 9, 8};
  json::Value rj = r.to_json();
  EXPECT_EQ(json::compact(rj),
            R"({"id":[4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4],"utc":10,"restored":true,"deleted_utc":9,"lamport":8})");
  EXPECT_EQ(*Removal::from_json(rj), r);
  rj.erase("lamport");
  EXPECT_EQ(Removal::from_json(rj).error().full(), "missing field `lamport`");
}

SettingsBody settings() {
  SettingsBody s;
  s.device = kWriter;
  s.seq = 3;
  s.lamport = 4;
  s.updated_utc = 5;
  s.days = 30;
  s.history_days = 7;
  return s;
}

TEST(TrashSettings, Validation) {
  auto with = [](const std::function<void(SettingsBody&)>& f) {
    SettingsBody s = settings();
    f(s);
    return verdict(s.validate());
  };
  EXPECT_EQ(with([](SettingsBody& s) { s.days = 3650, s.history_days = 0; }), "ok");
  EXPECT_EQ(with([](SettingsBody& s) { s.seq = 0; }), "seq 0");
  EXPECT_EQ(with([](SettingsBody& s) { s.days = 0; }), "trash days 0");
  EXPECT_EQ(with([](SettingsBody& s) { s.days = 3651; }), "trash days 3651");
  EXPECT_EQ(with([](SettingsBody& s) { s.history_days = 3651; }), "history days 3651");
  EXPECT_EQ(with([](SettingsBody& s) { s.folder_days = {{id16(2), 1}, {id16(1), 1}}; }),
            "folder overrides are not sorted and unique");
  EXPECT_EQ(with([](SettingsBody& s) { s.folder_history = {{id16(1), 1}, {id16(1), 2}}; }),
            "folder overrides are not sorted and unique");
  EXPECT_EQ(with([](SettingsBody& s) { s.folder_history = {{id16(1), 3651}}; }),
            "a folder keeps more than the longest retention");
  EXPECT_EQ(with([](SettingsBody& s) { s.folder_days = {{id16(1), 0}}; }), "a folder with 0 trash days");
  // Retention beyond the longest is reported before a folder with none.
  EXPECT_EQ(with([](SettingsBody& s) { s.folder_days = {{id16(1), 0}, {id16(2), 3651}}; }),
            "a folder keeps more than the longest retention");
  EXPECT_EQ(with([](SettingsBody& s) { s.folder_history = {{id16(1), 0}}, s.folder_days = {{id16(1), 3650}}; }),
            "ok");
  EXPECT_EQ(with([](SettingsBody& s) {
              s.folder_days.resize(65'537);
              for (size_t i = 0; i < s.folder_days.size(); ++i) s.folder_days[i] = {id16(0), 1};
            }),
            "too many folder overrides");
  EXPECT_EQ(with([](SettingsBody& s) { s.storage = std::string(1024, 's'), s.storage_id = std::string(1024, 'i'); }),
            "ok");
  EXPECT_EQ(with([](SettingsBody& s) { s.storage_id = std::string(1025, 'i'); }), "a storage name that long");
}

TEST(TrashSettings, CheckAndEncoding) {
  record::RecordHeader h;
  h.device = kWriter;
  h.seq = 3;
  SettingsBody s = settings();
  s.storage = "cloud";
  s.folder_days = {{id16(1), 9}, {id16(2), 10}};
  s.folder_history = {{id16(3), 0}};
  EXPECT_EQ(verdict(s.check(h)), "ok");
  EXPECT_EQ(*decoded<SettingsBody>(encoded(s)), s);

  record::RecordHeader in_folder = h;
  in_folder.scope = kFolder;
  EXPECT_EQ(verdict(s.check(in_folder)), "settings are vault-wide");
  h.device = id16(9);
  EXPECT_EQ(verdict(s.check(h)), "its device is not the record's writer");
  h.device = kWriter;
  h.seq = 4;
  EXPECT_EQ(verdict(s.check(h)), "its seq is not the record's");
}

}  // namespace
}  // namespace brimlo::trash3
