#include "core/qr.h"

#include <gtest/gtest.h>

#include "core/base32.h"
#include "core/vault/share_request.h"
#include "tests/support/share_codes.h"

namespace brimlo::qr {
namespace {

using testing::request_code;
using testing::requester_keys;

std::string err(std::string_view text) {
  auto r = parse(text);
  return r.ok() ? "ok" : r.error().full();
}

Link::Pair pair_of(std::string_view text) {
  auto r = parse(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().full());
  if (!r.ok() || !std::holds_alternative<Link>(*r) || std::get<Link>(*r).pair() == nullptr) return {};
  return *std::get<Link>(*r).pair();
}

// A compact value from its parts, for values no writer would make.
std::string value_of(std::vector<uint8_t> bytes) { return base32::encode(bytes); }

TEST(Links, PairingLinksIgnoreCaseTrailingSlashesAndEmptyItems) {
  EXPECT_EQ(pair_of(" BRIMLO://PAIR/?C=987-654-321 ").code, "987654321");
  auto p = pair_of("brimlo://pair?&c=123.456.789&&a=&");
  EXPECT_EQ(p.code, "123456789");
  EXPECT_TRUE(p.addresses.empty());
  p = pair_of("brimlo://pair?c=123456789&a=1.2.3.4:5,,[::1]:6,");
  EXPECT_EQ(p.addresses, (std::vector<std::string>{"1.2.3.4:5", "[::1]:6"}));
  p = pair_of("brimlo://pair?c=123456789&rv=00112233445566778899aabbccddeeff&rvu=https%3A%2F%2Frv.example%2Frv%2F%2F");
  ASSERT_TRUE(p.rv.has_value());
  EXPECT_EQ((*p.rv)[15], 0xff);
  EXPECT_EQ(p.rvu, "https://rv.example/rv");
  EXPECT_EQ(*Link(p).to_uri(),
            "brimlo://pair?c=123456789&rv=00112233445566778899aabbccddeeff&rvu=https://rv.example/rv");
}

TEST(Links, ReadingRefusesWithTheFirstFault) {
  std::string sixteen, seventeen;
  for (int i = 0; i < 17; ++i) (i < 16 ? sixteen : seventeen) += fmt::format("10.0.0.{}:1,", i);
  seventeen = sixteen + seventeen;
  EXPECT_EQ(pair_of("brimlo://pair?c=123456789&a=" + sixteen).addresses.size(), 16u);
  const std::pair<std::string, std::string> cases[] = {
      {std::string(16385, 'x'), "the link is too long"},
      {"https://pair?c=1", "not a brimlo:// link"},
      {"brimlo://", "unknown brimlo:// link: "},
      {"brimlo:/x", "not a brimlo:// link"},
      {"brimlo://pair?c=123456789#x", "a brimlo:// link has no fragment"},
      {"brimlo://foo?x", "parameter without a value in the link"},
      {"brimlo://foo", "unknown brimlo:// link: foo"},
      {"brimlo://SHARE/Request//?c=&C=", "parameter c appears twice in the link"},
      {"brimlo://pair?x=1", "unknown parameter x in the link"},
      {"brimlo://pair?zz=1&c=123456789&b=2", "unknown parameter b in the link"},
      {"brimlo://share/request?a=1&c=AA", "unknown parameter a in the link"},
      {"brimlo://pair?c=%4", "bad percent escape in the link"},
      {"brimlo://pair?c=%zz1", "bad percent escape in the link"},
      {"brimlo://pair?c=%ff", "the link is not UTF-8"},
      {"brimlo://pair?a=1.2.3.4:5", "the pairing link has no code"},
      {"brimlo://pair?c=", "a pairing code has nine digits, like 123-456-789"},
      {"brimlo://pair?c=123456789&a=1.2.3.4:5=6",
       "not an address in the pairing link: 1.2.3.4:5=6: invalid socket address syntax"},
      {"brimlo://pair?c=123456789&a=1.2.3.4:5,+1.2.3.4:5",
       "not an address in the pairing link:  1.2.3.4:5: invalid socket address syntax"},
      {"brimlo://pair?c=123456789&a=" + seventeen, "too many addresses in the pairing link"},
      {"brimlo://pair?c=123456789&rv=00112233445566778899AABBCCDDEEFF", "malformed rv= value in the pairing link"},
      {"brimlo://pair?c=123456789&rvu=http://8.8.8.8",
       "malformed rvu= value in the pairing link: plain http:// is allowed only to a loopback or LAN address; use https://"},
      {"brimlo://share/request?p=1.2.0a1b2c3d", "the link has no c= value"},
      {"brimlo://share/request?c=", "the link's value is cut short"},
      {"brimlo://share/request?c=AB=CD", "the link's value is not valid Base32"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(err(text), message) << text.substr(0, 60);
}

TEST(Links, SplitPartNumbersAndPieces) {
  for (const char* p : {"1.1.0a1b2c3d", "0.3.0a1b2c3d", "4.3.0a1b2c3d", "1.65.0a1b2c3d", "1.3.0a1b2c3", "1.3.0a1b2c3g",
                        "1.3", "1.3.0a1b2c3d.4", ".3.0a1b2c3d9"})
    EXPECT_EQ(err(fmt::format("brimlo://share/request?p={}&c=AAAA", p)), "malformed part number in the link") << p;
  EXPECT_EQ(err("brimlo://share/request?p=x.3.0a1b2c3d&c=AAAA"), "invalid digit found in string");
  EXPECT_EQ(err("brimlo://share/request?p=1.3.0a1b2c3d&c=aaaa"), "a part of a split link is Base32");
  EXPECT_EQ(err("brimlo://share/request?p=1.3.0a1b2c3d&c=+"), "a part of a split link is Base32");
  auto r = parse("brimlo://share/request?P=1.64.0A1B2C3D&c=%20ABC7%20");
  ASSERT_TRUE(r.ok()) << r.error().full();
  EXPECT_EQ(std::get<Part>(*r), (Part{"request", "0A1B2C3D", "ABC7", 1, 64}));
  EXPECT_EQ(Link::from_text("brimlo://share/request?p=2.3.0a1b2c3d&c=AAAA").error().message(),
            "this is part 2 of 3 of a split code: scan all of them");
}

TEST(Links, ShareRequestsTravelAsCompactValuesWholeOrSplit) {
  Link link(Link::Request{request_code()});
  auto value = link.value();
  ASSERT_TRUE(value.ok()) << value.error().full();
  EXPECT_EQ(value->size(), 5128u);
  EXPECT_EQ(*link.to_uri(), "brimlo://share/request?c=" + *value);
  EXPECT_EQ(*link.to_uris(5128, 0), std::vector<std::string>{*link.to_uri()});

  auto pieces = *link.to_uris(0, kSplitPieceLength);
  ASSERT_EQ(pieces.size(), 10u);
  std::string group = group_of(*value), joined;
  for (size_t i = 0; i < pieces.size(); ++i) {
    auto scanned = parse(pieces[i]);
    ASSERT_TRUE(scanned.ok()) << scanned.error().full();
    const auto& part = std::get<Part>(*scanned);
    EXPECT_EQ(part.index, i + 1);
    EXPECT_EQ(part.count, 10u);
    EXPECT_EQ(part.group, group);
    EXPECT_EQ(part.data.size(), i < 9 ? 560u : 88u);
    joined += part.data;
  }
  EXPECT_EQ(joined, *value);
  // Pieces are never shorter than 16 characters.
  EXPECT_EQ(link.to_uris(0, 1)->size(), (5128u + 15) / 16);

  // A whole value reads in either case and gives back the same keys and name.
  std::string lower = *value;
  for (auto& c : lower) c = static_cast<char>(std::tolower(c));
  for (const std::string& v : {*value, lower}) {
    auto back = Link::from_text("brimlo://share/request?c=" + v);
    ASSERT_TRUE(back.ok()) << back.error().full();
    EXPECT_EQ(*back, link);
  }
  Link named(Link::Request{request_code("Ann. B")});
  auto back = Link::from_text(*named.to_uri());
  ASSERT_TRUE(back.ok()) << back.error().full();
  EXPECT_EQ(vault::ShareRequest::parse(back->request()->code)->name, "Ann. B");
  // A link that carries the code itself reads too.
  EXPECT_EQ(*Link::from_text("brimlo://share/request?c=" + request_code()), link);
}

TEST(Links, CompactValueFaults) {
  const auto& k = requester_keys();
  auto with = [&](uint8_t version, size_t cut, std::string_view name) {
    std::vector<uint8_t> b{version};
    for (const auto* key : {&k.verifying, &k.encaps}) {
      b.push_back(static_cast<uint8_t>(key->size() >> 8));
      b.push_back(static_cast<uint8_t>(key->size()));
      b.insert(b.end(), key->begin(), key->end());
    }
    b.insert(b.end(), name.begin(), name.end());
    b.resize(b.size() - cut);
    return value_of(b);
  };
  auto link_err = [](std::string_view kind, std::string_view v) {
    auto r = link_from_value(kind, v);
    return r.ok() ? "ok" : r.error().full();
  };
  EXPECT_EQ(link_err("request", with(2, 0, " Ann ")), "ok");
  EXPECT_EQ(vault::ShareRequest::parse(link_from_value("request", with(2, 0, " Ann "))->request()->code)->name, "Ann");
  EXPECT_EQ(link_err("pair", with(2, 0, "")), "unknown link kind pair");
  EXPECT_EQ(link_err("request", with(1, 0, "")), "this request link is from an older version of Brimlo: ask for a new one");
  EXPECT_EQ(link_err("request", with(2, 1, "")), "the link's value is cut short");
  EXPECT_EQ(link_err("request", value_of({2, 0})), "the link's value is cut short");
  EXPECT_EQ(link_err("request", with(2, 0, "\xff")), "the name is not UTF-8");
  EXPECT_EQ(link_err("request", with(2, 0, "a\x01")),
            "a name cannot hold control, invisible or direction-changing characters (found U+0001)");
  EXPECT_EQ(link_err("request", "MY======"), "the link's value is not valid Base32");
  EXPECT_EQ(link_err("request", "bsr1.00"), "this share request code is from an older version of Brimlo: ask for a new one");
  EXPECT_EQ(Link(Link::Pair{"123456789", {}, {}, {}}).value().error().message(), "a pairing link has no compact value");
}

TEST(Links, PairingLinksRoundTrip) {
  Link::Pair p{"123456789", {"192.168.1.5:4000", "[fe80::1]:4000"}, std::array<uint8_t, 16>{1, 2, 3}, "https://rv.example:8443/a b"};
  Link link(p);
  auto uri = link.to_uri();
  ASSERT_TRUE(uri.ok());
  EXPECT_EQ(*uri,
            "brimlo://pair?c=123456789&a=192.168.1.5:4000,[fe80::1]:4000&rv=01020300000000000000000000000000"
            "&rvu=https://rv.example:8443/a%20b");
  EXPECT_EQ(*Link::from_text(*uri), link);
  EXPECT_EQ(*link.to_uris(0, 16), std::vector<std::string>{*uri});
  EXPECT_EQ(Link(Link::Pair{"12-34", {}, {}, {}}).to_uri().error().message(),
            "a pairing code has nine digits, like 123-456-789");
}

TEST(Links, PastedTextIsALinkOrABareCode) {
  EXPECT_EQ(*Link::from_text(" 987 654 321 "), Link(Link::Pair{"987654321", {}, {}, {}}));
  EXPECT_EQ(*Link::from_text(request_code("Ann")), Link(Link::Request{request_code("Ann")}));
  const std::pair<std::string, std::string> cases[] = {
      {"a.b.c.d", "share tokens are gone: the owner adds you with your request code, and you accept the share from the "
                  "storage it names"},
      {"bst2.x", "share tokens are gone: the owner adds you with your request code, and you accept the share from the "
                 "storage it names"},
      {"bsr1.00", "this share request code is from an older version of Brimlo: ask for a new one"},
      {"hello", "not a Brimlo request code or pairing code"},
      {"a.b.c", "not a Brimlo request code or pairing code"},
      {"brimlo://pair", "the pairing link has no code"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(Link::from_text(text).error().full(), message) << text;
  EXPECT_TRUE(is_link(" brImLo://x "));
  EXPECT_FALSE(is_link("brimlo:/"));
  EXPECT_FALSE(is_link("brimlo:/x"));
}

}  // namespace
}  // namespace brimlo::qr
