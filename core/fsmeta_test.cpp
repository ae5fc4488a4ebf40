#include "core/fsmeta.h"

#include <gtest/gtest.h>

#include "core/base64.h"

namespace brimlo::fsmeta {
namespace {

std::string err(const Status& s) { return s.ok() ? "ok" : s.error().full(); }

std::string b64(size_t n) { return base64::encode(std::vector<uint8_t>(n, 7)); }

TEST(FileMetaRecord, ValidationBoundariesAndMessages) {
  auto with = [](auto change) {
    FileMeta m;
    change(m);
    return err(m.validate());
  };
  EXPECT_EQ(with([](FileMeta& m) { m.mode = 07777; }), "ok");
  EXPECT_EQ(with([](FileMeta& m) { m.mode = 010000; }), "mode 10000 has more than permission bits");
  EXPECT_EQ(with([](FileMeta& m) { m.mode = 010644; }), "mode 10644 has more than permission bits");

  const std::string bad_link = "symbolic link target is empty, too long or has a NUL";
  EXPECT_EQ(with([](FileMeta& m) { m.symlink = std::string(4096, 'a'); }), "ok");
  EXPECT_EQ(with([](FileMeta& m) { m.symlink = std::string(4097, 'a'); }), bad_link);
  EXPECT_EQ(with([](FileMeta& m) { m.symlink = ""; }), bad_link);
  EXPECT_EQ(with([](FileMeta& m) { m.symlink = std::string("a\0b", 3); }), bad_link);

  EXPECT_EQ(with([](FileMeta& m) { m.xattrs = {{{std::string(255, 'n'), "AA=="}}}; }), "ok");
  EXPECT_EQ(with([](FileMeta& m) { m.xattrs = {{{std::string(256, 'n'), "AA=="}}}; }),
            "extended attribute name \"" + std::string(256, 'n') + "\" is not valid");
  EXPECT_EQ(with([](FileMeta& m) { m.xattrs = {{{"", "AA=="}}}; }), "extended attribute name \"\" is not valid");
  EXPECT_EQ(with([](FileMeta& m) { m.xattrs = {{{"user.a", "AA"}}}; }), "extended attribute \"user.a\" is not base64");
  EXPECT_EQ(with([](FileMeta& m) { m.xattrs = {{{"user.a", "AB=="}}}; }), "extended attribute \"user.a\" is not base64");
  // Names plus decoded values: 6 + 65530 = 65536 pass, one byte more fails.
  EXPECT_EQ(with([](FileMeta& m) { m.xattrs = {{{"user.a", b64(65530)}}}; }), "ok");
  EXPECT_EQ(with([](FileMeta& m) { m.xattrs = {{{"user.a", b64(65524)}, {"user.b", b64(1)}}}; }),
            "extended attributes hold 65537 bytes, more than 65536");

  auto owner = [](std::optional<std::string> user, std::optional<std::string> group) {
    return [=](FileMeta& m) { m.owner = Owner{1, 2, user, group}; };
  };
  EXPECT_EQ(with(owner(std::string(256, 'u'), std::nullopt)), "ok");
  EXPECT_EQ(with(owner(std::string(257, 'u'), std::nullopt)),
            "owner name \"" + std::string(257, 'u') + "\" is not valid");
  EXPECT_EQ(with(owner("ok", "a:b")), "owner name \"a:b\" is not valid");
  EXPECT_EQ(with(owner("a/b", "x")), "owner name \"a/b\" is not valid");
  EXPECT_EQ(with(owner("", std::nullopt)), "owner name \"\" is not valid");
}

TEST(FileMetaRecord, JsonForm) {
  FileMeta m;
  m.mode = 0644;
  m.owner = Owner{501, 20, std::nullopt, std::nullopt};
  EXPECT_EQ(json::compact(m.to_json()), R"({"v":1,"mode":420,"owner":{"uid":501,"gid":20}})");

  FileMeta full;
  full.symlink = "../t";
  full.xattrs = std::map<std::string, std::string>{{"user.b", "AA=="}, {"user.a", ""}};
  full.owner = Owner{1, 2, "u", "g"};
  EXPECT_EQ(json::compact(full.to_json()),
            R"({"v":1,"symlink":"../t","xattrs":{"user.a":"","user.b":"AA=="},"owner":{"uid":1,"gid":2,"user":"u","group":"g"}})");
  auto back = FileMeta::from_json(full.to_json());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(**back, full);

  // An empty attribute map stays present; an absent one stays absent.
  FileMeta empty_x;
  empty_x.xattrs.emplace();
  EXPECT_EQ(json::compact(empty_x.to_json()), R"({"v":1,"xattrs":{}})");
  EXPECT_EQ(**FileMeta::from_json(empty_x.to_json()), empty_x);
  EXPECT_FALSE((**FileMeta::from_json(*json::parse(R"({"v":0})"))).xattrs.has_value());

  auto read = [](std::string_view text) {
    auto r = FileMeta::from_json(*json::parse(text));
    return r.ok() ? std::string("ok") : r.error().full();
  };
  EXPECT_FALSE(FileMeta::from_json(json::Value(nullptr))->has_value());
  EXPECT_EQ(read(R"({"v":1,"mode":null,"owner":null,"extra":[1]})"), "ok");
  EXPECT_EQ(read(R"({"mode":1})"), "missing field `v`");
  EXPECT_EQ(read(R"({"v":256})"), "invalid value: integer `256`, expected u8");
  EXPECT_EQ(read(R"({"v":1,"v":1})"), "duplicate field `v`");
  EXPECT_EQ(read(R"({"v":1,"owner":{"uid":1}})"), "missing field `gid`");
  EXPECT_EQ(read(R"("x")"), "invalid type: string \"x\", expected struct FileMeta");
  EXPECT_EQ(read(R"({"v":1,"owner":5})"), "invalid type: integer `5`, expected struct Owner");
}

TEST(MetaSettingsRecord, DefaultsAndForms) {
  auto empty = MetaSettings::from_json(*json::parse("{}"));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, (MetaSettings{true, true, true, false}));
  EXPECT_EQ(json::compact(empty->to_json()),
            R"({"permissions":true,"symlinks":true,"xattrs":true,"ownership":false})");
  EXPECT_EQ(json::compact(empty->api_json()),
            R"({"ownership":false,"permissions":true,"symlinks":true,"xattrs":true})");
  auto changed = MetaSettings::from_json(*json::parse(R"({"ownership":true,"xattrs":false,"new":1})"));
  EXPECT_EQ(*changed, (MetaSettings{true, true, false, true}));
  EXPECT_EQ(MetaSettings::from_json(*json::parse(R"({"xattrs":true,"xattrs":false})")).error().full(),
            "duplicate field `xattrs`");
  EXPECT_EQ(MetaSettings::from_json(*json::parse("7")).error().full(),
            "invalid type: integer `7`, expected struct MetaSettings");
  EXPECT_EQ(json::compact(Caps{ModeSupport::ReadOnly, false, true, false}.api_json()),
            R"({"mode":"ReadOnly","owner":true,"symlinks":false,"xattrs":false})");
}

TEST(ModeText, ListingForm) {
  struct Case {
    uint32_t mode;
    const char* text;
  } cases[] = {{0, "---------"},      {0644, "rw-r--r--"}, {04755, "rwsr-xr-x"}, {01777, "rwxrwxrwt"},
               {04644, "rwSr--r--"}, {02750, "rwxr-s---"}, {02740, "rwxr-S---"}, {01776, "rwxrwxrwT"}};
  for (const auto& c : cases) EXPECT_EQ(mode_text(c.mode), c.text) << std::oct << c.mode;
}

}  // namespace
}  // namespace brimlo::fsmeta
