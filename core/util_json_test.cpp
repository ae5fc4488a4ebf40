#include <gtest/gtest.h>

#include <fstream>

#include "core/json.h"
#include "core/util.h"
#include "tests/support/fault_files.h"
#include "tests/support/tempdir.h"

namespace brimlo {
namespace {

namespace fs = std::filesystem;
using testing::FaultFiles;
using testing::TempDir;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Sample {
  std::string name;
  uint64_t count = 0;
  std::vector<std::string> tags;
  bool operator==(const Sample&) const = default;

  json::Value to_json() const {
    json::Value v = json::Value::object();
    v["name"] = name;
    v["count"] = count;
    v["tags"] = tags;
    return v;
  }
  static Result<Sample> from_json(const json::Value& v) {
    static constexpr std::string_view kOrder[] = {"name", "count", "tags"};
    auto f = BRIMLO_TRY(json::Fields::open(v, "struct Sample", kOrder, false));
    Sample s;
    BRIMLO_TRY(f.req("name", s.name));
    BRIMLO_TRY(f.opt("count", s.count));
    const json::Value* tags = BRIMLO_TRY(f.find("tags"));
    if (tags)
      for (const auto& t : *tags) s.tags.push_back(t.get<std::string>());
    return s;
  }
};

TEST(JsonState, RecordRoundTripsAsPrettyJsonWithoutFinalNewline) {
  TempDir dir;
  fs::path p = dir.path() / "state" / "f.json";
  Sample s{"Photos", 3, {"a", "b"}};
  ASSERT_TRUE(util::write_json(p, s).ok());
  EXPECT_EQ(slurp(p), "{\n  \"name\": \"Photos\",\n  \"count\": 3,\n  \"tags\": [\n    \"a\",\n    \"b\"\n  ]\n}");
  auto back = util::read_json<Sample>(p);
  ASSERT_TRUE(back.ok()) << back.error().full();
  EXPECT_EQ(*back, s);
}

TEST(JsonState, NumbersSetsAndBareValues) {
  TempDir dir;
  ASSERT_TRUE(util::write_json(dir.path() / "n", int64_t{-5}).ok());
  EXPECT_EQ(slurp(dir.path() / "n"), "-5");
  EXPECT_EQ(*util::read_json<int64_t>(dir.path() / "n"), -5);

  std::set<std::string> set{"b", "a"};
  ASSERT_TRUE(util::write_json(dir.path() / "s", set).ok());
  EXPECT_EQ(slurp(dir.path() / "s"), "[\n  \"a\",\n  \"b\"\n]");
  EXPECT_EQ(*util::read_json<std::set<std::string>>(dir.path() / "s"), set);
  ASSERT_TRUE(util::write_json(dir.path() / "e", std::set<std::string>{}).ok());
  EXPECT_EQ(slurp(dir.path() / "e"), "[]");

  auto any = util::read_json<json::Value>(dir.path() / "s");
  ASSERT_TRUE(any.ok());
  EXPECT_TRUE(any->is_array());
}

TEST(JsonState, MissingFileReadsAsDefaultOnlyWhenAsked) {
  TempDir dir;
  fs::path p = dir.path() / "absent.json";
  EXPECT_TRUE(util::read_json_or_default<std::set<std::string>>(p)->empty());
  EXPECT_EQ(*util::read_json_or_default<int64_t>(p), 0);
  EXPECT_EQ(*util::read_json_or_default<Sample>(p), Sample{});
  auto r = util::read_json<Sample>(p);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), fmt::format("read {}", p.string()));
  EXPECT_TRUE(r.error().has(ErrorKind::NotFound));
}

TEST(JsonState, UnsearchableDirectoryIsDefaultButNotReadable) {
  TempDir dir;
  fs::path p = dir.write("locked/f.json", "5");
  FaultFiles files;
  files.stat_error = EACCES;
  files.read_open_error = EACCES;
  EXPECT_EQ(*util::read_json_or_default<int64_t>(p), 0);
  auto r = util::read_json<int64_t>(p);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), fmt::format("read {}", p.string()));
}

TEST(JsonState, PresentButBadFilesAreErrorsNeverDefaults) {
  TempDir dir;
  struct Case {
    const char* content;
    bool ok;
    const char* cause;  // part of the reader's message, when it fails
  };
  const Case cases[] = {
      {"", false, ""},
      {"{\"name\": \"x\"} \n\t\r", true, ""},
      {"{\"name\": \"x\"}x", false, "trailing"},
      {"{\"count\": 1}", false, "missing field `name`"},
      {"{\"name\": \"x\", \"name\": \"y\"}", false, "duplicate field `name`"},
      {"[1]", false, "invalid type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    fs::path p = dir.write("f.json", c.content);
    auto r = util::read_json_or_default<Sample>(p);
    EXPECT_EQ(r.ok(), c.ok);
    if (!r.ok()) {
      EXPECT_EQ(r.error().message(), fmt::format("parse {}", p.string()));
      EXPECT_NE(r.error().full().find(c.cause), std::string::npos) << r.error().full();
    }
  }
}

TEST(JsonState, FailedWritesKeepThePreviousFile) {
  TempDir dir;
  fs::path p = dir.path() / "f.json";
  ASSERT_TRUE(util::write_json(p, int64_t{1}).ok());
  {
    FaultFiles files;
    files.rename_error = EIO;
    EXPECT_FALSE(util::write_json(p, int64_t{2}).ok());
  }
  // Text that is not UTF-8 cannot be serialised: the serialiser's error, nothing written.
  Status st = util::write_json(p, Sample{"bad\xff", 0, {}});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().chain().size(), 1u);
  EXPECT_EQ(slurp(p), "1");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace brimlo
