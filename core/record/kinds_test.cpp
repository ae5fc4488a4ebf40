#include "core/record/kinds.h"

#include <gtest/gtest.h>

#include <vector>

namespace brimlo::record {
namespace {

const std::string kF = "0123456789abcdef0123456789abcdef";
const std::string kD = "d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0";
const std::string kR = "e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1";
const std::string kZero(32, '0');

TEST(RecordKinds, NamesAndReportNames) {
  EXPECT_EQ(kind_name(Kind::Manifest), "manifest");
  EXPECT_EQ(kind_name(Kind::StorageNames), "storage-names");
  EXPECT_EQ(kind_name(Kind::Mailbox), "mailbox");
  EXPECT_EQ(fmt::format("{}", Kind::OrgLog), "org-log");
  EXPECT_EQ(kind_report_name(0), "?");
  EXPECT_EQ(kind_report_name(16), "device");
  EXPECT_EQ(kind_report_name(29), "?");
  EXPECT_FALSE(kind_from_u8(0));
  EXPECT_FALSE(kind_from_u8(29));
  EXPECT_EQ(kind_from_u8(28), Kind::Mailbox);
}

TEST(RecordKinds, ParseId16) {
  EXPECT_EQ(parse_id16(kF).value()[0], 0x01);
  EXPECT_FALSE(parse_id16("0123456789ABCDEF0123456789ABCDEF"));
  EXPECT_FALSE(parse_id16(kF.substr(1)));
  EXPECT_FALSE(parse_id16(kF + "0"));
  EXPECT_FALSE(parse_id16("g" + kF.substr(1)));
  EXPECT_FALSE(parse_id16(" " + kF.substr(1)));
  EXPECT_EQ(hex16(*parse_id16(kF)), kF);
}

TEST(RecordKinds, KeyIdTexts) {
  for (const std::string& ok : std::vector<std::string>{"epoch@0", "epoch@4294967295", "ledger@7", "registry@12", "meta:" + kF + "@12",
                         "share-ledger:" + kF + "@4294967295", "kem:" + kD, "recovery", "replica", "none"}) {
    auto k = KeyId::parse(ok);
    ASSERT_TRUE(k) << ok;
    EXPECT_EQ(k->text(), ok);
  }
  for (const std::string& bad : std::vector<std::string>{"epoch@00", "epoch@", "epoch@+1", "epoch@4294967296", "Epoch@1", "meta:" + kF.substr(1) + "@12",
                          "kem:" + kD + "@1", "meta:@1", "share-ledger:@1", "NONE", "epoch", "epoch@1 ", "@1"}) {
    EXPECT_FALSE(KeyId::parse(bad)) << bad;
  }
  EXPECT_EQ(("share-ledger:" + kF + "@4294967295").size(), 56u);
  // Longer than 64 bytes is refused before it is parsed.
  EXPECT_FALSE(KeyId::parse("meta:" + kF + "@" + std::string(30, '1')));
}

TEST(RecordKinds, KeyFits) {
  Id16 f = *parse_id16(kF), other = *parse_id16(kD);
  struct Case {
    Kind kind;
    KeyId key;
    Id16 scope;
    uint64_t seq;
    bool fits;
  };
  const Case cases[] = {
      {Kind::Revocation, KeyId::registry(1), kZeroId, 1, false},
      {Kind::Revocation, KeyId::registry(1), f, 1, false},
      {Kind::Revocation, KeyId::registry(0), f, 1, true},
      {Kind::Revocation, KeyId::registry(0), kZeroId, 1, true},
      {Kind::ShareEpoch, KeyId::meta(f, 5), f, 5, true},
      {Kind::ShareEpoch, KeyId::meta(f, 5), f, 6, false},
      {Kind::Batch, KeyId::replica(), kZeroId, 1, true},
      {Kind::Batch, KeyId::replica(), f, 1, false},
      {Kind::Batch, KeyId::share_ledger(f, 0), f, 1, true},
      {Kind::Batch, KeyId::share_ledger(f, 0), other, 1, false},
      {Kind::Manifest, KeyId::meta(f, 1), f, 1, true},
      {Kind::Manifest, KeyId::meta(f, 1), other, 1, false},
      {Kind::Manifest, KeyId::replica(), f, 1, false},
      {Kind::Snapshot, KeyId::meta(f, 1), other, 1, true},
      {Kind::Request, KeyId::none(), f, 1, true},
      {Kind::Policy, KeyId::none(), kZeroId, 1, false},
      {Kind::Policy, KeyId::registry(2), kZeroId, 1, true},
      {Kind::Policy, KeyId::registry(2), f, 1, false},
      {Kind::Strongroom, KeyId::registry(2), kZeroId, 1, false},
      {Kind::Strongroom, KeyId::registry(2), f, 1, true},
      {Kind::Grant, KeyId::kem(other), f, 1, true},
      {Kind::Escrow, KeyId::recovery(), f, 1, true},
      {Kind::Epoch, KeyId::epoch(3), kZeroId, 1, true},
      {Kind::Checkpoint, KeyId::ledger(3), kZeroId, 1, true},
      {Kind::Checkpoint, KeyId::epoch(3), kZeroId, 1, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(key_fits(c.kind, c.key, c.scope, c.seq), c.fits) << kind_name(c.kind) << " " << c.key.text();
}

TEST(RecordKinds, PrefixesAndPartNames) {
  Id16 f = *parse_id16(kF), d = *parse_id16(kD), r = *parse_id16(kR);
  StreamRef grant{Kind::Grant, kZeroId, d, 3, r};
  EXPECT_EQ(grant.prefix(), "vault/grants/vault/0000000003/" + kR + "/" + kD + "/");
  grant.recipient.reset();
  EXPECT_FALSE(grant.prefix());
  EXPECT_FALSE(grant.part_name(1, 0));
  StreamRef m{Kind::Manifest, f, d, {}, {}};
  EXPECT_EQ(m.part_name(7, 0), "manifests/" + kF + "/" + kD + "/0000000000000007-0000.rec");
  EXPECT_EQ(m.part_name(3, 12), "manifests/" + kF + "/" + kD + "/0000000000000003-0012.rec");
  EXPECT_EQ((StreamRef{Kind::Checkpoint, kZeroId, d, {}, {}}.part_name(1, 0)),
            "ledger/" + kD + "/checkpoint-0000000000000001-0000.rec");
  EXPECT_EQ((StreamRef{Kind::Epoch, kZeroId, d, {}, {}}.prefix()), "vault/epochs/");
  EXPECT_EQ((StreamRef{Kind::Grant, f, d, 3, r}.prefix()), "vault/grants/" + kF + "/0000000003/" + kR + "/" + kD + "/");
}

TEST(RecordKinds, ParseNames) {
  auto ckpt = "ledger/" + kD + "/checkpoint-0000000000000001-0000.rec";
  EXPECT_FALSE(RecordName::parse_as(Kind::Batch, ckpt));
  auto c = RecordName::parse_as(Kind::Checkpoint, ckpt);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->seq, 1u);
  EXPECT_EQ(c->part, 0);
  EXPECT_EQ(c->device, parse_id16(kD));
  EXPECT_EQ(c->scope, kZeroId);

  auto g = RecordName::parse_as(Kind::Grant, "vault/grants/" + kF + "/0000000003/" + kR + "/" + kD +
                                                 "/0000000000000009-0002.rec");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->epoch, 3u);
  EXPECT_EQ(g->recipient, parse_id16(kR));
  EXPECT_EQ(g->scope, parse_id16(kF));
  EXPECT_EQ(g->seq, 9u);
  EXPECT_EQ(g->part, 2);
  EXPECT_FALSE(RecordName::parse_as(Kind::Grant, "vault/grants/" + kZero + "/0000000003/" + kR + "/" + kD +
                                                     "/0000000000000009-0002.rec"));
  EXPECT_TRUE(RecordName::parse_as(Kind::Grant, "vault/grants/vault/0000000003/" + kR + "/" + kD +
                                                    "/0000000000000009-0002.rec"));
  EXPECT_FALSE(RecordName::parse_as(Kind::Grant, "vault/grants/vault/4294967296/" + kR + "/" + kD +
                                                     "/0000000000000009-0002.rec"));
  auto e = RecordName::parse_as(Kind::Epoch, "vault/epochs/0000000000000004-0000.rec");
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->device);

  const std::string base = "manifests/" + kF + "/" + kD + "/";
  EXPECT_TRUE(RecordName::parse_as(Kind::Manifest, base + "0000000000000007-0000.rec"));
  for (const std::string& bad : std::vector<std::string>{base + "x/0000000000000007-0000.rec", base + "000000000000007-0000.rec",
                          base + "0000000000000007-00000.rec", base + "0000000000000007-0000.recx",
                          base + "0000000000000007_0000.rec", base + "000000000000000a-0000.rec",
                          "manifests/" + kF + "/0000000000000007-0000.rec", base}) {
    EXPECT_FALSE(RecordName::parse_as(Kind::Manifest, bad)) << bad;
  }
}

}  // namespace
}  // namespace brimlo::record
