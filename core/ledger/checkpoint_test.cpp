#include "core/ledger/checkpoint.h"

#include <gtest/gtest.h>

#include "core/ledger/view_json.h"
#include "tests/support/ledger_fixtures.h"
#include "tests/support/testdata.h"

namespace brimlo::ledger {
namespace {

using testing::BatchFile;

Id id(std::string_view s) { return Id::from_text_unchecked(std::string(s)); }
crypto::SecretKey key(uint8_t b) { return crypto::SecretKey(std::array<uint8_t, 32>{b}); }

std::string body(std::string_view device, uint64_t seq) {
  return fmt::format(R"({{"device":"{}","seq":{},"lamport":1,"created_utc":0,"events":[{{"type":"folder_added","folder":"f"}}]}})",
                     device, seq);
}

std::string open_batch(const std::string& file, const crypto::SecretKey& k) {
  auto s = SignedBatch::parse(file);
  if (!s.ok()) return s.error().full();
  auto b = s->open(k);
  return b.ok() ? "opened" : b.error().full();
}

TEST(LedgerFiles, BatchAssociatedDataLayout) {
  EXPECT_EQ(testing::to_hex(batch_aad("ab", 5)),
            "02000000" "0300" "11000000" + testing::to_hex(std::vector<uint8_t>{'x', 'c', 'h', 'a', 'c', 'h', 'a', '2', '0',
                                                                                  'p', 'o', 'l', 'y', '1', '3', '0', '5'}) +
                "0c000000" + testing::to_hex(std::vector<uint8_t>{'l', 'e', 'd', 'g', 'e', 'r', '-', 'b', 'a', 't', 'c', 'h'}) +
                "02000000" "6162" "08000000" "0500000000000000");
}

TEST(LedgerFiles, OpeningBatches) {
  const auto k = key(1);
  BatchFile ok{"ledger", "d", 7, body("d", 7), true};
  auto parsed = SignedBatch::parse(testing::seal_batch_file(ok, k));
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->key_id, "ledger");
  auto opened = parsed->open(k);
  ASSERT_TRUE(opened.ok()) << opened.error().full();
  EXPECT_EQ(opened->events.size(), 1u);

  // Sealed for seq 6 but filed as seq 7: the associated data differs.
  BatchFile moved = ok;
  moved.seq = 6;
  std::string file = testing::seal_batch_file(moved, k);
  auto v = *json::parse(file);
  v["seq"] = 7;
  EXPECT_EQ(open_batch(json::compact(v), k), "decryption failed: wrong key, wrong context or tampered data");
  EXPECT_EQ(open_batch(testing::seal_batch_file(ok, k), key(2)),
            "decryption failed: wrong key, wrong context or tampered data");
  BatchFile other_body = ok;
  other_body.body = body("e", 7);
  EXPECT_EQ(open_batch(testing::seal_batch_file(other_body, k), k), "batch body does not match its envelope");
  other_body.body = body("d", 8);
  EXPECT_EQ(open_batch(testing::seal_batch_file(other_body, k), k), "batch body does not match its envelope");

  auto with_body = [&](std::string hex) {
    v["body_hex"] = hex;
    return open_batch(json::compact(v), k);
  };
  EXPECT_EQ(with_body(std::string(78, 'a')), "ciphertext too short");
  EXPECT_EQ(with_body("abc"), "Odd number of digits");
}

TEST(LedgerFiles, EnvelopeReading) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"format_version":65535,"sig_alg":"x","device":"d","seq":1,"body_hex":"","hash":"","sig_hex":""})", "ok"},
      {R"({"format_version":70000,"sig_alg":"x","device":"d","seq":1,"body_hex":"","hash":"","sig_hex":""})",
       "invalid value: integer `70000`, expected u16"},
      {R"({"format_version":-1,"sig_alg":"x","device":"d","seq":1,"body_hex":"","hash":"","sig_hex":""})",
       "invalid value: integer `-1`, expected u16"},
      {R"({"format_version":0,"sig_alg":"x","device":"d","seq":1,"body_hex":"","hash":""})",
       "missing field `sig_hex`"},
      {"[]", "invalid length 0, expected struct SignedBatch with 8 elements"},
  };
  for (const auto& [text, message] : cases) {
    auto r = SignedBatch::parse(text);
    EXPECT_EQ(r.ok() ? "ok" : r.error().full(), message) << text;
  }
  auto cp = SignedCheckpoint::parse(
      R"({"format_version":0,"sig_alg":"x","device":"d","seq":1,"head_hash":"h","body_hex":"","hash":"","sig_hex":""})");
  ASSERT_FALSE(cp.ok());
  EXPECT_EQ(cp.error().full(), "missing field `key_id`");
}

TEST(LedgerFiles, OpeningCheckpoints) {
  const auto k = key(3);
  LedgerView view;
  view.folders = {id("f")};
  view.batches = 3;
  auto open = [&](const std::string& file) -> std::string {
    auto s = SignedCheckpoint::parse(file);
    if (!s.ok()) return s.error().full();
    auto c = s->open(k);
    return c.ok() ? "opened" : c.error().full();
  };
  auto good = SignedCheckpoint::parse(testing::seal_checkpoint("d", 4, "hh", view, k));
  ASSERT_TRUE(good.ok());
  auto c = good->open(k);
  ASSERT_TRUE(c.ok()) << c.error().full();
  EXPECT_EQ(c->view, view);
  EXPECT_EQ(c->head_hash, "hh");

  std::string other_hash = fmt::format(R"({{"device":"d","seq":4,"head_hash":"xx","created_utc":1,"view":{}}})",
                                       encode_view(view));
  EXPECT_EQ(open(testing::seal_checkpoint_body("d", 4, "hh", other_hash, k, "ledger")),
            "checkpoint body does not match its envelope");

  // Not zstd at all: the body is sealed plain.
  auto plain = crypto::encrypt(k.bytes(), SignedCheckpoint::body_aad("d", 4, "hh"), crypto::as_bytes("{}"));
  auto v = *json::parse(testing::seal_checkpoint("d", 4, "hh", view, k));
  v["body_hex"] = testing::to_hex(*plain);
  EXPECT_NE(open(json::compact(v)).find("zstd"), std::string::npos);
}

}  // namespace
}  // namespace brimlo::ledger
