// QR codes of links: choosing the error correction, drawing a code as SVG for
// the web interface or with block characters on a terminal, finding codes in
// pictures and camera frames, and collecting the pieces of a split link.
//
// Callers draw `Link::to_uri` as one code with `code_for` and fall back to the
// split texts of `Link::to_uris` when it does not fit.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/qr.h"

namespace brimlo::qr {

// A QR code as the encoder made it.
struct Code {
  int version = 0;       // 1 to 40
  std::string ecc;       // "M" or "L"
  uint32_t width = 0;    // 17 + 4 * version modules
  std::vector<bool> dark;  // width * width, row by row from the top

  bool is_dark(uint32_t row, uint32_t column) const { return dark[size_t{row} * width + column]; }
};

// Level M when it fits below version 26, else level L; fails with
// "too long for a QR code: {}" when level L cannot hold the text either.
Result<Code> code_for(std::string_view text);

// One code drawn for the web interface.
struct QrImage {
  std::string text;
  int16_t version = 0;
  uint32_t modules = 0;  // the width, quiet zone not included
  std::string ecc;
  std::string svg;

  json::Value to_json() const;
};

Result<QrImage> to_svg(std::string_view text);
// Half-block characters, two rows of modules per line, with a quiet zone of four
// modules; `invert` draws the light modules instead of the dark ones.
Result<std::string> to_terminal(std::string_view text, bool invert);

// The JSON form of a piece shown while a sequence is incomplete; `data` is not written.
json::Value to_json(const Part& part);

inline constexpr uint32_t kMaxFrameSide = 4096;

// The texts of the codes in a picture (JPEG, PNG, WebP, GIF, TIFF or BMP): a
// second pass over the inverted picture finds light codes on a dark ground.
Result<std::vector<std::string>> decode_image(std::span<const uint8_t> bytes);
// The texts of the codes in an 8-bit grey frame, in the decoder's order, each
// once; texts that are not UTF-8 or are longer than a link can be are skipped.
Result<std::vector<std::string>> decode_luma(uint32_t width, uint32_t height, std::span<const uint8_t> pixels);

// Collects the pieces of one split sequence, in any order, and rebuilds the
// link when the last one arrives. A piece of another sequence starts over.
class Assembler {
 public:
  struct Progress {
    std::vector<uint32_t> indexes;  // held, ascending
    uint32_t count = 0;             // 0 when no sequence is being collected
  };

  // The link once every piece is held, nothing before; `part` comes from `qr::parse`.
  Result<std::optional<Link>> add(Part part);
  Progress progress() const;

 private:
  struct Sequence {
    std::string kind;
    std::string group;
    uint32_t count = 0;
  };
  std::optional<Sequence> current_;
  std::map<uint32_t, std::string> parts_;
};

namespace detail {
// The size a picture is shrunk to before decoding: within 4096 by 4096, same aspect.
std::pair<uint32_t, uint32_t> fit_size(uint32_t width, uint32_t height);
}  // namespace detail

}  // namespace brimlo::qr
