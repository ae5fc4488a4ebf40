#include "core/qr.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "core/base32.h"
#include "core/crypto.h"
#include "core/hex.h"
#include "core/ip_address.h"
#include "core/names.h"
#include "core/numbers.h"
#include "core/pair.h"
#include "core/rendezvous/client.h"
#include "core/rendezvous/keys.h"
#include "core/vault/share_request.h"

namespace brimlo::qr {
namespace {

constexpr std::string_view kScheme = "brimlo://";
constexpr std::string_view kRequestPrefix = "brimlo://share/request?";
constexpr std::string_view kCodePrefix = "bsr1.";
// The first byte of a compact value; values of earlier versions are refused.
constexpr uint8_t kValueVersion = 2;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string_view strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// Every byte but letters, digits and "-./:_~" as "%" and two upper-case hex digits.
std::string percent_encode(std::string_view s) {
  std::string out;
  for (char c : s) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("-./:_~").find(c) != std::string_view::npos;
    if (keep) out.push_back(c);
    else fmt::format_to(std::back_inserter(out), "%{:02X}", static_cast<unsigned char>(c));
  }
  return out;
}

Result<Link> read_pair(const std::map<std::string, std::string>& items) {
  auto c = items.find("c");
  if (c == items.end()) return Error("the pairing link has no code");
  Link::Pair pair;
  pair.code = BRIMLO_TRY(pair::normalize(c->second));
  if (auto a = items.find("a"); a != items.end()) {
    std::string_view rest = a->second;
    while (true) {
      size_t comma = rest.find(',');
      std::string_view piece = rest.substr(0, comma);
      if (!piece.empty()) {
        auto parsed = ip::parse_socket_address(piece);
        if (!parsed.ok())
          return std::move(parsed).error().context(fmt::format("not an address in the pairing link: {}", piece));
        pair.addresses.emplace_back(piece);
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (pair.addresses.size() > kMaxAddresses) return Error("too many addresses in the pairing link");
  }
  if (auto rv = items.find("rv"); rv != items.end()) {
    pair.rv = rendezvous::keys::parse_token(rv->second);
    if (!pair.rv) return Error("malformed rv= value in the pairing link");
  }
  if (auto rvu = items.find("rvu"); rvu != items.end()) {
    std::string_view url = strip_trailing_slashes(hex::trim(rvu->second));
    auto checked = rendezvous::client::BaseUrl::parse(url);
    if (!checked.ok()) return Error::fmt("malformed rvu= value in the pairing link: {}", checked.error().message());
    pair.rvu = std::string(url);
  }
  return Link(std::move(pair));
}

Result<Scanned> read_request(const std::map<std::string, std::string>& items) {
  auto c = items.find("c");
  if (c == items.end()) return Error::fmt("the link has no {}= value", "c");
  std::string_view value = hex::trim(c->second);
  auto p = items.find("p");
  if (p == items.end()) return Scanned(BRIMLO_TRY(link_from_value("request", value)));

  std::string_view number = p->second;
  size_t first = number.find('.');
  size_t second = first == std::string_view::npos ? first : number.find('.', first + 1);
  if (second == std::string_view::npos || number.find('.', second + 1) != std::string_view::npos)
    return Error("malformed part number in the link");
  std::string_view group = number.substr(second + 1);
  if (group.size() != 8 || !std::all_of(group.begin(), group.end(), is_hex_digit))
    return Error("malformed part number in the link");
  uint64_t index = BRIMLO_TRY(numbers::parse_unsigned(number.substr(0, first), UINT32_MAX));
  uint64_t count = BRIMLO_TRY(numbers::parse_unsigned(number.substr(first + 1, second - first - 1), UINT32_MAX));
  if (count < kMinParts || count > kMaxParts || index == 0 || index > count)
    return Error("malformed part number in the link");
  if (value.empty() || !base32::is_alphabet(value)) return Error("a part of a split link is Base32");
  return Scanned(Part{"request", std::string(group), std::string(value), static_cast<uint32_t>(index),
                      static_cast<uint32_t>(count)});
}

struct ValueReader {
  std::span<const uint8_t> rest;

  std::optional<std::span<const uint8_t>> field() {
    if (rest.size() < 2) return std::nullopt;
    size_t n = size_t{rest[0]} << 8 | rest[1];
    if (rest.size() - 2 < n) return std::nullopt;
    auto out = rest.subspan(2, n);
    rest = rest.subspan(2 + n);
    return out;
  }
};

}  // namespace

bool is_link(std::string_view text) {
  text = hex::trim(text);
  if (text.size() <= 8) return false;
  for (size_t i = 0; i < kScheme.size(); ++i)
    if (ascii_lower(text[i]) != kScheme[i]) return false;
  return true;
}

Result<std::string> percent_decode(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      if (i + 2 >= value.size() || !is_hex_digit(value[i + 1]) || !is_hex_digit(value[i + 2]))
        return Error("bad percent escape in the link");
      auto byte = hex::decode(value.substr(i + 1, 2));
      out.push_back(static_cast<char>((*byte)[0]));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  if (!names::is_utf8(out)) return Error("the link is not UTF-8");
  return out;
}

Result<Scanned> parse(std::string_view text) {
  text = hex::trim(text);
  if (text.size() > kMaxLinkBytes) return Error("the link is too long");
  if (!is_link(text)) return Error("not a brimlo:// link");
  std::string_view rest = text.substr(kScheme.size());
  if (rest.find('#') != std::string_view::npos) return Error("a brimlo:// link has no fragment");
  size_t question = rest.find('?');
  std::string path = lower(strip_trailing_slashes(rest.substr(0, question)));
  std::string_view query = question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);

  // Items are read before the path is looked at, so their errors come first.
  std::map<std::string, std::string> items;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (item.empty()) continue;
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) return Error("parameter without a value in the link");
    std::string key = lower(item.substr(0, eq));
    std::string value = BRIMLO_TRY(percent_decode(item.substr(eq + 1)));
    if (!items.emplace(key, std::move(value)).second) return Error::fmt("parameter {} appears twice in the link", key);
  }

  static constexpr std::string_view kPairKeys[] = {"c", "a", "rv", "rvu"};
  static constexpr std::string_view kRequestKeys[] = {"c", "p"};
  std::span<const std::string_view> allowed;
  if (path == "pair") allowed = kPairKeys;
  else if (path == "share/request") allowed = kRequestKeys;
  else return Error::fmt("unknown brimlo:// link: {}", path);
  for (const auto& [key, value] : items)
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
      return Error::fmt("unknown parameter {} in the link", key);

  if (path == "pair") return Scanned(BRIMLO_TRY(read_pair(items)));
  return read_request(items);
}

Result<Link> link_from_value(std::string_view kind, std::string_view value) {
  if (kind != "request") return Error::fmt("unknown link kind {}", kind);
  value = hex::trim(value);
  if (value.size() >= kCodePrefix.size() && value.starts_with(kCodePrefix)) {
    BRIMLO_TRY(vault::ShareRequest::parse(value));
    return Link(Link::Request{std::string(value)});
  }
  std::string upper(value);
  std::transform(upper.begin(), upper.end(), upper.begin(), ascii_upper);
  auto bytes = base32::decode(upper);
  if (!bytes) return Error("the link's value is not valid Base32");
  if (bytes->empty()) return Error("the link's value is cut short");
  if ((*bytes)[0] != kValueVersion) return Error("this request link is from an older version of Brimlo: ask for a new one");
  ValueReader r{std::span(*bytes).subspan(1)};
  auto verifying = r.field();
  auto encaps = verifying ? r.field() : std::nullopt;
  if (!encaps) return Error("the link's value is cut short");
  std::string_view name(reinterpret_cast<const char*>(r.rest.data()), r.rest.size());
  if (!names::is_utf8(name)) return Error("the name is not UTF-8");
  name = hex::trim(name);
  BRIMLO_TRY(names::check_display_name(name));
  std::string code = vault::ShareRequest::code_of(*verifying, *encaps, name);
  BRIMLO_TRY(vault::ShareRequest::parse(code));
  return Link(Link::Request{std::move(code)});
}

std::string group_of(std::string_view value) {
  auto hash = crypto::blake3(std::span(reinterpret_cast<const uint8_t*>(value.data()), value.size()));
  return hex::encode(std::span(hash).first(4));
}

Result<std::string> Link::value() const {
  const auto* request = this->request();
  if (request == nullptr) return Error("a pairing link has no compact value");
  auto parsed = BRIMLO_TRY(vault::ShareRequest::parse(request->code));
  auto encaps = parsed.encaps_key.to_bytes();
  std::vector<uint8_t> bytes{kValueVersion};
  for (std::span<const uint8_t> key : {std::span<const uint8_t>(parsed.verifying_key), std::span<const uint8_t>(encaps)}) {
    if (key.size() > 65535) return Error("key too long for a link");
    bytes.push_back(static_cast<uint8_t>(key.size() >> 8));
    bytes.push_back(static_cast<uint8_t>(key.size()));
    bytes.insert(bytes.end(), key.begin(), key.end());
  }
  bytes.insert(bytes.end(), parsed.name.begin(), parsed.name.end());
  return base32::encode(bytes);
}

Result<std::string> Link::to_uri() const {
  if (request() != nullptr) return fmt::format("{}c={}", kRequestPrefix, BRIMLO_TRY(value()));
  const Pair& p = *pair();
  std::string uri = "brimlo://pair?c=" + BRIMLO_TRY(pair::normalize(p.code));
  if (!p.addresses.empty()) uri += fmt::format("&a={}", fmt::join(p.addresses, ","));
  if (p.rv) uri += "&rv=" + hex::encode(*p.rv);
  if (p.rvu) uri += "&rvu=" + percent_encode(*p.rvu);
  return uri;
}

Result<std::vector<std::string>> Link::to_uris(size_t max_len, size_t chunk_len) const {
  if (pair() != nullptr) return std::vector<std::string>{BRIMLO_TRY(to_uri())};
  std::string v = BRIMLO_TRY(value());
  if (v.size() <= max_len) return std::vector<std::string>{fmt::format("{}c={}", kRequestPrefix, v)};
  size_t piece = std::max(chunk_len, kMinPieceLength);
  std::string group = group_of(v);
  size_t n = (v.size() + piece - 1) / piece;
  std::vector<std::string> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i)
    out.push_back(fmt::format("{}p={}.{}.{}&c={}", kRequestPrefix, i + 1, n, group,
                              std::string_view(v).substr(i * piece, piece)));
  return out;
}

Result<Link> Link::from_text(std::string_view text) {
  text = hex::trim(text);
  if (is_link(text)) {
    auto scanned = BRIMLO_TRY(parse(text));
    if (const auto* part = std::get_if<Part>(&scanned))
      return Error::fmt("this is part {} of {} of a split code: scan all of them", part->index, part->count);
    return std::get<Link>(std::move(scanned));
  }
  if (text.size() >= kCodePrefix.size() && text.starts_with(kCodePrefix)) {
    BRIMLO_TRY(vault::ShareRequest::parse(text));
    return Link(Request{std::string(text)});
  }
  if (auto code = pair::normalize(text); code.ok()) return Link(Pair{std::move(*code), {}, std::nullopt, std::nullopt});
  if ((text.size() >= 5 && (text.starts_with("bst1.") || text.starts_with("bst2."))) ||
      std::count(text.begin(), text.end(), '.') == 3)
    return Error(
        "share tokens are gone: the owner adds you with your request code, and you accept the share from the storage it "
        "names");
  return Error("not a Brimlo request code or pairing code");
}

}  // namespace brimlo::qr
