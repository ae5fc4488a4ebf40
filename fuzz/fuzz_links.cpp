// Link texts on arbitrary input: the link reader, the reader of pasted text and
// the assembler of split pieces. Nothing may crash or hang; a pairing link that
// reads writes back to a text that reads with the same code, addresses and token
// (the rendezvous address may lose white space that hid behind a slash), and
// Base32 that decodes encodes to the same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/base32.h"
#include "core/qr.h"
#include "core/qr_code.h"

namespace {

using namespace brimlo;

void same_link_again(const qr::Link& link) {
  auto uri = link.to_uri();
  if (!uri.ok()) std::abort();
  auto back = qr::Link::from_text(*uri);
  if (!back.ok() || back->pair() == nullptr) std::abort();
  const auto &a = *link.pair(), &b = *back->pair();
  if (a.code != b.code || a.addresses != b.addresses || a.rv != b.rv || a.rvu.has_value() != b.rvu.has_value())
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto scanned = qr::parse(text);
  if (scanned.ok()) {
    if (const auto* link = std::get_if<qr::Link>(&*scanned)) {
      if (link->pair() != nullptr) same_link_again(*link);
    } else {
      // A lone piece, then the same piece as its own whole sequence of pieces.
      qr::Assembler assembler;
      auto part = std::get<qr::Part>(*scanned);
      for (uint32_t i = 1; i <= part.count; ++i) {
        part.index = i;
        (void)assembler.add(part);
      }
    }
  }
  (void)qr::Link::from_text(text);
  if (auto bytes = base32::decode(text); bytes && base32::encode(*bytes) != text) std::abort();
  return 0;
}
