#include "core/membership3/strongrooms.h"

#include <gtest/gtest.h>

#include "core/kem.h"
#include "core/membership3/requests.h"
#include "tests/support/record_fakes.h"

namespace brimlo::membership3 {
namespace {

using testing::id16;

const Id16 kFolder = id16(0x5f);
const Id16 kWriter = id16(0x0a);

record::RecordHeader header() {
  record::RecordHeader h;
  h.scope = kFolder;
  h.device = kWriter;
  return h;
}

template <typename B>
std::string check_text(const B& body) {
  auto st = body.check(header());
  return st.ok() ? "" : st.error().full();
}

StrongroomRecord room(size_t wraps = 1) {
  StrongroomRecord r;
  r.folder = kFolder;
  r.wraps.assign(wraps, Wrap{"fido2", "cred", "00", "ff", "", 0});
  r.check_hex = "abcd";
  r.stamp = Stamp{1, kWriter};
  return r;
}

TEST(StrongroomRecord, RoundTripsAndChecksInOrder) {
  auto full = room(2);
  full.note = std::vector<uint8_t>{1, 2};
  full.converted_from = id16(7);
  full.marks = {{kWriter, 9}};
  full.rekeyed = true;
  full.updated_utc = -5;
  compact::Writer w;
  full.encode(w);
  compact::Reader r(w.view());
  auto back = StrongroomRecord::decode(r);
  ASSERT_TRUE(back.ok()) << back.error().full();
  EXPECT_TRUE(r.done());
  EXPECT_EQ(back->wraps, full.wraps);
  EXPECT_EQ(back->marks, full.marks);
  EXPECT_EQ(back->note, full.note);
  EXPECT_EQ(back->converted_from, full.converted_from);
  EXPECT_TRUE(back->rekeyed);
  EXPECT_EQ(back->updated_utc, -5);

  auto with = [](size_t wraps, auto change) {
    StrongroomRecord b = room(wraps);
    change(b);
    return b;
  };
  auto same = [](StrongroomRecord&) {};
  struct Case {
    StrongroomRecord body;
    std::string error;
  };
  const std::vector<Case> cases{
      {with(64, same), ""},
      {with(0, same), "a Strongroom needs one to 64 enrolled keys"},
      {with(65, same), "a Strongroom needs one to 64 enrolled keys"},
      {with(1, [](StrongroomRecord& b) { b.folder = id16(1); }), "folder differs from the record's scope"},
      {with(1, [](StrongroomRecord& b) { b.stamp.device = id16(2); }), "the stamp is another device's"},
      {with(1, [](StrongroomRecord& b) { b.marks.assign(kMaxMarks + 1, {kWriter, 0}); }), "too many entries"},
      {with(1, [](StrongroomRecord& b) { b.wraps[0].label = std::string(4096, 'l'); }), ""},
      {with(1, [](StrongroomRecord& b) { b.wraps[0].label = std::string(4097, 'l'); }), "a wrap is too large"},
      {with(1, [](StrongroomRecord& b) { b.check_hex = std::string(129, 'c'); }), "a wrap is too large"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_text(c.body), c.error) << c.error;
}

TEST(StrongroomRecord, DescriptionRoundTripsThroughWraps) {
  strongroom::StrongroomInfo info;
  info.method = strongroom::Method::Software;
  info.credential = "soft";
  info.salt_hex = "01";
  info.wrapped_key_hex = "02";
  info.label = "kitchen drawer";
  info.added_utc = 11;
  info.backups = {{strongroom::Method::Fido2, "a", "03", "04", "", 0},
                  {strongroom::Method::Fido2, "b", "05", "06", "spare", 12}};
  info.updated_utc = 99;
  info.check_hex = "c0ffee";
  StrongroomRecord r = room();
  r.wraps = *StrongroomRecord::wraps_of(info);
  EXPECT_EQ(r.wraps[0].method, "software");
  EXPECT_EQ(r.wraps[1].method, "fido2");
  r.updated_utc = info.updated_utc;
  r.check_hex = info.check_hex;
  auto back = r.info();
  ASSERT_TRUE(back.ok()) << back.error().full();
  EXPECT_EQ(*back, info);

  r.wraps[1].method = "usb";
  EXPECT_EQ(r.info().error().full(), "unknown variant `usb`, expected `fido2` or `software`");
  r.wraps.clear();
  EXPECT_EQ(r.info().error().full(), "a Strongroom needs at least one security key");
}

TEST(RequestRecord, ChecksItsWriterNameRoleAndKey) {
  RequestRecord good;
  good.device = kWriter;
  good.name = std::string(128, 'n');
  good.kem_public = kem::DecapsKey::generate().public_key().to_bytes();
  good.role = Role::Editor;
  compact::Writer w;
  good.encode(w);
  compact::Reader r(w.view());
  auto back = RequestRecord::decode(r);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->kem_public, good.kem_public);
  EXPECT_EQ(check_text(*back), "");

  auto with = [&](auto change) {
    RequestRecord b = good;
    change(b);
    return b;
  };
  EXPECT_EQ(check_text(with([](RequestRecord& b) { b.device = id16(3); })), "the request names another device");
  EXPECT_EQ(check_text(with([](RequestRecord& b) { b.name += "n"; })), "device name longer than 128 bytes");
  EXPECT_EQ(check_text(with([](RequestRecord& b) { b.role = Role::Owner; })), "a request asks for editor or viewer");
  EXPECT_EQ(check_text(with([](RequestRecord& b) { b.role = Role::Viewer; })), "");
  const auto bad_key = with([](RequestRecord& b) { b.kem_public.resize(10); });
  EXPECT_EQ(check_text(bad_key), kem::EncapsKey::from_bytes(bad_key.kem_public).error().message());
  EXPECT_FALSE(check_text(bad_key).empty());
}

}  // namespace
}  // namespace brimlo::membership3
