// brimlo:// links: the texts that carry a pairing code or a share request code
// from one device or person to another, pasted, opened or scanned from a QR
// code. A share request link is too long for one QR code, so it can also be
// written as a numbered sequence of split links that an `Assembler`
// (core/qr_code.h) puts back together.
//
// This module reads and writes the texts only; the codes inside them are judged
// by their owners (`pair::normalize`, `vault::ShareRequest::parse`).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

namespace brimlo::qr {

inline constexpr size_t kMaxLinkBytes = 16384;
inline constexpr size_t kMaxAddresses = 16;
inline constexpr uint32_t kMinParts = 2;
inline constexpr uint32_t kMaxParts = 64;
inline constexpr size_t kMinPieceLength = 16;
// What the command line and web interface split share requests with.
inline constexpr size_t kSplitPieceLength = 560;

class Link {
 public:
  struct Pair {
    std::string code;                         // nine ASCII digits
    std::vector<std::string> addresses;       // "1.2.3.4:5" or "[v6]:5", at most 16
    std::optional<std::array<uint8_t, 16>> rv;  // the rendezvous token
    std::optional<std::string> rvu;           // the rendezvous address, trimmed, no trailing "/"
    friend bool operator==(const Pair&, const Pair&) = default;
  };
  struct Request {
    std::string code;  // a share request code, "bsr1...."
    friend bool operator==(const Request&, const Request&) = default;
  };

  Link(Pair p) : v_(std::move(p)) {}     // NOLINT: a link is one of its variants
  Link(Request r) : v_(std::move(r)) {}  // NOLINT

  const Pair* pair() const { return std::get_if<Pair>(&v_); }
  const Request* request() const { return std::get_if<Request>(&v_); }
  friend bool operator==(const Link&, const Link&) = default;

  // The Base32 compact value of a share request.
  Result<std::string> value() const;
  Result<std::string> to_uri() const;
  // One text when the link fits `max_len` characters of value, else the split
  // links of pieces of `chunk_len` characters (at least 16).
  Result<std::vector<std::string>> to_uris(size_t max_len, size_t chunk_len) const;
  // A pasted or scanned text: a link, a bare share request code or a pairing code.
  static Result<Link> from_text(std::string_view text);

 private:
  std::variant<Pair, Request> v_;
};

// One piece of a split share request link.
struct Part {
  std::string kind;   // "request"
  std::string group;  // 8 hex digits, as written
  std::string data;   // a piece of the Base32 value
  uint32_t index = 0;  // from 1
  uint32_t count = 0;  // 2 to 64
  friend bool operator==(const Part&, const Part&) = default;
};

using Scanned = std::variant<Link, Part>;

bool is_link(std::string_view text);
Result<Scanned> parse(std::string_view text);
Result<std::string> percent_decode(std::string_view value);
// A share request link from its "c" value: a compact value or a request code.
Result<Link> link_from_value(std::string_view kind, std::string_view value);

// The group id of a value: the first 4 bytes of its BLAKE3 hash in lower-case hex.
std::string group_of(std::string_view value);

}  // namespace brimlo::qr
