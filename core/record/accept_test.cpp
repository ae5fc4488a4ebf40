#include "core/record/accept.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/record/writer.h"
#include "tests/support/record_fakes.h"

namespace brimlo::record {
namespace {

using testing::FakeKeys;
using testing::TestSigner;
using testing::FakeTrust;
using testing::id16;
using testing::NoteBody;

const Id16 kVault = testing::RecordWorld::kVault;
const Id16 kFolder = testing::RecordWorld::kFolder;
const Id16 kDevice = testing::RecordWorld::kDevice;
const Id16 kOther = id16(0x44);
const KeyId kMeta = testing::RecordWorld::kMeta;
const StreamRef kManifest = testing::RecordWorld::kManifest;

struct World : testing::RecordWorld {
  // A sealed and announced manifest record 7.
  std::vector<NamedPart> record(const NoteBody& body = {}) {
    auto r = seal(body);
    announce(r);
    return r.parts;
  }
};

std::string outcome(const Outcome<NoteBody>& o) {
  switch (o.type) {
    case Outcome<NoteBody>::Type::Accepted: return "Accepted";
    case Outcome<NoteBody>::Type::Unannounced: return "Unannounced";
    case Outcome<NoteBody>::Type::Refused: break;
  }
  return std::visit(
      [](const auto& r) -> std::string {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, Junk>) return r.debug();
        else if constexpr (std::is_same_v<T, Incomplete>) return fmt::format("Incomplete({}/{})", r.present, r.claimed);
        else if constexpr (std::is_same_v<T, Unannounced>) return "Refusal::Unannounced";
        else return "NotAsAnnounced";
      },
      o.refused->reason);
}

std::string rename(const std::string& name, const std::string& from, const std::string& to) {
  auto at = name.find(from);
  EXPECT_NE(at, std::string::npos);
  return name.substr(0, at) + to + name.substr(at + from.size());
}

// A hand-made part of manifest record 7: enough for the checks made before any signature.
NamedPart forged(uint16_t part, uint16_t parts, const KeyId& key = kMeta) {
  SignedRecord p;
  p.kind = static_cast<uint8_t>(Kind::Manifest);
  p.vault = kVault;
  p.scope = kFolder;
  p.device = kDevice;
  p.seq = 7;
  p.part = part;
  p.parts = parts;
  p.key_id = key.text();
  p.signature.assign(kSignatureBytes, 0);
  p.hash = crypto::blake3(p.body);
  return {*kManifest.part_name(7, part), p.encode()};
}

TEST(Acceptor, SealedBodyIsAcceptedAndRoundTrips) {
  World w;
  NoteBody body;
  body.text = "notes";
  body.numbers = {5, 6};
  auto sealed = w.seal(body);
  w.announce(sealed);
  auto o = w.acceptor.accept<NoteBody>(sealed.parts);
  ASSERT_EQ(outcome(o), "Accepted");
  EXPECT_TRUE(o.record->body == body);
  const auto& h = o.record->header;
  EXPECT_EQ(h.kind, Kind::Manifest);
  EXPECT_EQ(h.scope, kFolder);
  EXPECT_EQ(h.device, kDevice);
  EXPECT_EQ(h.seq, 7u);
  EXPECT_EQ(h.key, kMeta);
  EXPECT_EQ(h.hash, sealed.hash);
  EXPECT_EQ(h.bytes, sealed.bytes);
  EXPECT_EQ(h.part_count, 1);
}

TEST(Acceptor, ManyPartsAreAcceptedInAnyOrderButNotIncomplete) {
  World w;
  NoteBody body;
  body.blob.resize(34'000'000);  // incompressible: two parts
  crypto::blake3_xof(std::vector<uint8_t>{1}, body.blob);
  auto sealed = w.seal(body);
  ASSERT_EQ(sealed.parts.size(), 2u);
  w.announce(sealed);
  for (const auto& [name, bytes] : sealed.parts) ASSERT_TRUE(SignedRecord::decode(bytes).ok()) << name;
  std::reverse(sealed.parts.begin(), sealed.parts.end());
  auto o = w.acceptor.accept<NoteBody>(sealed.parts);
  ASSERT_EQ(outcome(o), "Accepted");
  EXPECT_TRUE(o.record->body == body);
  EXPECT_EQ(o.record->header.part_count, 2);
  sealed.parts.pop_back();
  auto missing = w.acceptor.accept<NoteBody>(sealed.parts);
  EXPECT_EQ(outcome(missing), "Incomplete(1/2)");
}

// Each refusal, in the order the acceptor checks; where a case has two faults
// the earlier check decides.
TEST(Acceptor, RefusalsInTheOrderOfChecks) {
  struct Case {
    const char* what;
    std::function<Outcome<NoteBody>(World&)> run;
    std::string want;
  };
  const auto accept = [](World& w, std::vector<NamedPart> parts) { return w.acceptor.accept<NoteBody>(parts); };
  const Case cases[] = {
      {"no parts", [&](World& w) { return accept(w, {}); }, "Incomplete(0/0)"},
      {"not an envelope",
       [&](World& w) { return accept(w, {{*kManifest.part_name(7, 0), {1, 2, 3}}}); }, "BadMagic"},
      {"a decoding refusal, reported with the name's reading",
       [&](World& w) { return accept(w, {forged(0, 1025)}); }, "TooManyParts"},
      {"malformed", [&](World& w) {
         auto p = w.record();
         p[0].second.push_back(0);
         return accept(w, p);
       }, "Malformed(1 bytes after the envelope)"},
      {"name of another kind", [&](World& w) {
         auto p = w.record();
         p[0].first = rename(p[0].first, "manifests/", "trash/");
         return accept(w, p);
       }, "NameMismatch(kind)"},
      {"another vault, and a wrong name", [&](World& w) {
         RecordWriter other(w.signer, w.keys, id16(0xbb));
         auto p = other.seal_compressed(kManifest, 7, 7, kMeta, {}).value().parts;
         p[0].first = rename(p[0].first, "-0000.rec", "-0001.rec");
         return accept(w, p);
       }, "WrongVault"},
      {"scope", [&](World& w) {
         auto p = w.record();
         p[0].first = rename(p[0].first, hex16(kFolder), hex16(kOther));
         return accept(w, p);
       }, "NameMismatch(scope)"},
      {"device", [&](World& w) {
         auto p = w.record();
         p[0].first = rename(p[0].first, hex16(kDevice), hex16(kOther));
         return accept(w, p);
       }, "NameMismatch(device)"},
      {"seq", [&](World& w) {
         auto p = w.record();
         p[0].first = rename(p[0].first, "0007-", "0008-");
         return accept(w, p);
       }, "NameMismatch(seq)"},
      {"part", [&](World& w) {
         auto p = w.record();
         p[0].first = rename(p[0].first, "-0000.rec", "-0001.rec");
         return accept(w, p);
       }, "NameMismatch(part)"},
      {"recipient", [&](World& w) {
         const Id16 r = id16(0x33);
         w.keys.add_kem(r);
         StreamRef grant{Kind::Grant, kFolder, kDevice, 2, r};
         auto p = w.seal({}, 1, grant, KeyId::kem(r)).parts;
         p[0].first = rename(p[0].first, hex16(r), hex16(kOther));
         return accept(w, p);
       }, "NameMismatch(recipient)"},
      {"two copies of part 0", [&](World& w) {
         auto p = w.record();
         p.push_back(p[0]);
         return accept(w, p);
       }, "PartsDisagree"},
      {"parts with different key ids",
       [&](World& w) { return accept(w, {forged(0, 2), forged(1, 2, KeyId::meta(kFolder, 2))}); }, "PartsDisagree"},
      {"parts 0 and 2 of 3", [&](World& w) { return accept(w, {forged(2, 3), forged(0, 3)}); }, "Incomplete(2/3)"},
      {"unknown signer, no key held either", [&](World& w) {
         FakeTrust nobody;
         FakeKeys none;
         Acceptor a(none, nobody, kVault);
         return a.accept<NoteBody>(w.record());
       }, "UnknownSigner"},
      {"body changed, hash and signature kept, writer not allowed", [&](World& w) {
         auto p = w.record();
         p[0].second.back() ^= 1;
         w.trust.allow_write = false;
         return accept(w, p);
       }, "BadSignature"},
      {"signed by another key", [&](World& w) {
         auto p = w.record();
         w.trust.trust(kDevice, TestSigner(kDevice, 8).verifying_key());
         return accept(w, p);
       }, "BadSignature"},
      {"writer may not write, key not held", [&](World& w) {
         auto p = w.record();
         w.trust.allow_write = false;
         FakeKeys none;
         Acceptor a(none, w.trust, kVault);
         return a.accept<NoteBody>(p);
       }, "NotAllowed"},
      {"seq not allowed", [&](World& w) {
         auto p = w.record();
         w.trust.allow_seq = false;
         return accept(w, p);
       }, "NotAllowed"},
      {"key not held, not announced", [&](World& w) {
         auto p = w.seal({}).parts;
         FakeKeys none;
         Acceptor a(none, w.trust, kVault);
         return a.accept<NoteBody>(p);
       }, "KeyNotHeld"},
      {"another key under the key id", [&](World& w) {
         auto p = w.record();
         FakeKeys wrong;
         wrong.add_symmetric(kMeta, 0x43);
         Acceptor a(wrong, w.trust, kVault);
         return a.accept<NoteBody>(p);
       }, "BodyDoesNotOpen"},
      {"not zstd", [&](World& w) {
         auto r = w.writer.seal_compressed(kManifest, 7, 7, kMeta, std::vector<uint8_t>{1, 2, 3}).value();
         w.announce(r);
         return accept(w, r.parts);
       }, "BadBody(zstd: Unknown frame descriptor)"},
      {"bytes after the body", [&](World& w) {
         compact::Writer enc;
         NoteBody{}.encode(enc);
         enc.raw(std::vector<uint8_t>{0, 0, 0});
         auto z = RecordWriter::compress(enc.view()).value();
         auto r = w.writer.seal_compressed(kManifest, 7, 7, kMeta, z).value();
         return accept(w, r.parts);
       }, "BadBody(3 bytes after the body)"},
      {"not announced, and its own check fails", [&](World& w) {
         NoteBody b;
         b.check_error = "its seq is not the record's";
         return accept(w, w.seal(b).parts);
       }, "Unannounced"},
      {"announced with another hash", [&](World& w) {
         auto r = w.seal({});
         r.hash[0] ^= 1;
         w.announce(r);
         return accept(w, r.parts);
       }, "NotAsAnnounced"},
      {"announced with another part count", [&](World& w) {
         auto r = w.seal({});
         w.announce(r);
         w.trust.announce(kDevice, {Kind::Manifest, kFolder, 7, 7, 2, r.hash, r.bytes, 1});
         return accept(w, r.parts);
       }, "NotAsAnnounced"},
      {"chained seq 1 naming another base", [&](World& w) {
         NoteBody b;
         b.link = ChainLink{5, {}};
         auto r = w.seal(b, 1);
         w.announce(r);
         return accept(w, r.parts);
       }, "NotAsAnnounced"},
      {"chained, predecessor not announced", [&](World& w) {
         NoteBody b;
         b.link = ChainLink{2, {}};
         auto r = w.seal(b, 3);
         w.announce(r);
         return accept(w, r.parts);
       }, "Unannounced"},
      {"chained, predecessor announced with another hash", [&](World& w) {
         auto prev = w.seal({}, 2);
         w.announce(prev);
         NoteBody b;
         b.link = ChainLink{2, prev.hash};
         b.link->previous[0] ^= 1;
         auto r = w.seal(b, 3);
         w.announce(r);
         return accept(w, r.parts);
       }, "NotAsAnnounced"},
      {"chained, predecessor matches", [&](World& w) {
         auto prev = w.seal({}, 2);
         w.announce(prev);
         NoteBody b;
         b.link = ChainLink{2, prev.hash};
         auto r = w.seal(b, 3);
         w.announce(r);
         return accept(w, r.parts);
       }, "Accepted"},
      {"its own check fails", [&](World& w) {
         NoteBody b;
         b.check_error = "its seq is not the record's";
         return accept(w, w.record(b));
       }, "BadBody(its seq is not the record's)"},
      {"unannounced kind needs no announcement", [&](World& w) {
         StreamRef placement{Kind::Placement, kFolder, kDevice, {}, {}};
         w.keys.add_symmetric(KeyId::registry(1), 0x42);
         return accept(w, w.seal({}, 3, placement, KeyId::registry(1)).parts);
       }, "Accepted"},
  };
  for (const auto& c : cases) {
    World w;
    EXPECT_EQ(outcome(c.run(w)), c.want) << c.what;
  }
}

TEST(Acceptor, DeviceRecordsCarryTheirOwnKey) {
  auto dev = TestSigner::self_signed(9);
  FakeKeys keys;
  keys.add_symmetric(KeyId::registry(0), 0x42);
  FakeTrust nobody;  // device records need no signer_key
  RecordWriter writer(dev, keys, kVault);
  Acceptor acceptor(keys, nobody, kVault);
  StreamRef stream{Kind::Device, kZeroId, dev.device(), {}, {}};
  auto run = [&](const NoteBody& b, const Acceptor& a) {
    return outcome(a.accept<NoteBody>(writer.seal(stream, 1, 1, KeyId::registry(0), b).value().parts));
  };
  NoteBody b;
  b.key = dev.key_bytes();
  EXPECT_EQ(run(b, acceptor), "Accepted");
  EXPECT_EQ(run(NoteBody{}, acceptor), "BadBody(no signing key)");
  NoteBody wrong;
  wrong.key = TestSigner(dev.device(), 10).key_bytes();  // does not hash to the device id
  EXPECT_EQ(run(wrong, acceptor), "BadSignature");
  NoteBody legacy;  // hashes to its device id, but has no ML-DSA-65 half
  legacy.key = crypto::SigningKey::from_bytes(std::vector<uint8_t>(32, 3)).value().verifying_key().to_bytes();
  auto legacy_dev = device_id_of(*legacy.key);
  TestSigner legacy_signer(legacy_dev, 9);
  RecordWriter legacy_writer(legacy_signer, keys, kVault);
  EXPECT_EQ(outcome(acceptor.accept<NoteBody>(
                legacy_writer.seal(StreamRef{Kind::Device, kZeroId, legacy_dev, {}, {}}, 1, 1, KeyId::registry(0), legacy)
                    .value()
                    .parts)),
            "BadSignature");
  NoteBody not_a_key;
  not_a_key.key = std::vector<uint8_t>(100, 1);
  auto odd_dev = device_id_of(*not_a_key.key);
  TestSigner odd_signer(odd_dev, 9);
  RecordWriter odd_writer(odd_signer, keys, kVault);
  EXPECT_EQ(outcome(acceptor.accept<NoteBody>(
                odd_writer.seal(StreamRef{Kind::Device, kZeroId, odd_dev, {}, {}}, 1, 1, KeyId::registry(0), not_a_key)
                    .value()
                    .parts)),
            "BadSignature");
  // Signed by another key than the one it carries.
  TestSigner forger(dev.device(), 10);
  auto parts = RecordWriter(forger, keys, kVault)
                   .seal(stream, 1, 1, KeyId::registry(0), b)
                   .value()
                   .parts;
  EXPECT_EQ(outcome(acceptor.accept<NoteBody>(parts)), "BadSignature");
}

TEST(Acceptor, RefusedDisplaysAndReportedNames) {
  World w;
  const std::string dev = hex16(kDevice);
  auto name = *kManifest.part_name(7, 0);
  auto bad = w.acceptor.accept<NoteBody>(std::vector<NamedPart>{{name, {1, 2, 3}}});
  EXPECT_EQ(bad.refused->display(), "record manifest 7 of " + dev + " refused: not a signed record");
  EXPECT_EQ(bad.refused->name, name);

  RecordWriter other(w.signer, w.keys, id16(0xbb));
  auto foreign = w.acceptor.accept<NoteBody>(other.seal_compressed(kManifest, 7, 7, kMeta, {}).value().parts);
  EXPECT_EQ(foreign.refused->display(), "record manifest 7 of " + dev + " refused: it belongs to another vault");

  auto many = w.acceptor.accept<NoteBody>(std::vector<NamedPart>{forged(0, 1025)});
  EXPECT_EQ(many.refused->display(), "record manifest 7 of " + dev + " refused: it claims more than 1024 parts");

  auto empty = w.acceptor.accept<NoteBody>({});
  EXPECT_EQ(empty.refused->display(), "record ? 0 of ? is incomplete: 0 of 0 parts");
  EXPECT_EQ(empty.refused->name, "");

  auto r = w.seal({});
  r.hash[0] ^= 1;
  w.announce(r);
  auto differs = w.acceptor.accept<NoteBody>(r.parts);
  EXPECT_EQ(differs.refused->display(), "record manifest 7 of " + dev + " does not match what its batch announced");
  EXPECT_EQ(differs.refused->name, name);

  EXPECT_EQ(refused("x", nullptr, nullptr, Unannounced{}).display(),
            "record ? 0 of ? waits for the batch that announces it");
}

TEST(Acceptor, TallyCountsEachRefusedNameOnce) {
  RecordsRefused tally;
  Refused junk{"a.rec", Junk(Junk::Reason::BadMagic), 1, kDevice, 1};
  EXPECT_TRUE(tally.note(junk));
  EXPECT_FALSE(tally.note(junk));
  EXPECT_FALSE(tally.note(Refused{"b.rec", Incomplete{1, 2}, 1, kDevice, 1}));
  EXPECT_FALSE(tally.note(Refused{"c.rec", Unannounced{}, 1, kDevice, 1}));
  EXPECT_TRUE(tally.note(Refused{"d.rec", NotAsAnnounced{}, 1, kDevice, 1}));
  EXPECT_TRUE(tally.note(Refused{"e.rec", Junk(Junk::Reason::BadMagic), 0, std::nullopt, 0}));
  EXPECT_EQ(tally.by_kind, (std::map<std::string, uint64_t>{{"manifest", 2}, {"?", 1}}));
  EXPECT_EQ(tally.names.size(), 3u);
}

}  // namespace
}  // namespace brimlo::record
