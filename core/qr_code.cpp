// Encoding and drawing QR codes, and the assembler of split links.
#include "core/qr_code.h"

#include <qrencode.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

namespace brimlo::qr {
namespace {

// Codes from version 26 up are dense enough that level L reads more reliably.
constexpr int kLargestVersionAtM = 25;
constexpr uint32_t kQuietZone = 4;
constexpr uint32_t kModuleUnits = 4;

struct QrFree {
  void operator()(QRcode* c) const { QRcode_free(c); }
};
using QrPtr = std::unique_ptr<QRcode, QrFree>;

// Mixed numeric, alphanumeric and byte segments, chosen by the encoder; a text
// holding NUL cannot pass as a C string and is encoded as bytes whole.
QrPtr encode(std::string_view text, QRecLevel level) {
  errno = 0;
  if (text.find('\0') == std::string_view::npos) {
    std::string z(text);
    return QrPtr(QRcode_encodeString(z.c_str(), 0, level, QR_MODE_8, 1));
  }
  return QrPtr(QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()),
                                 0, level));
}

std::string encoder_reason(int err, size_t bytes) {
  switch (err) {
    case ERANGE: return fmt::format("{} bytes do not fit the largest code", bytes);
    case ENOMEM: return "out of memory";
    default: return "the encoder refused the text";
  }
}

Code code_of(const QRcode& c, std::string ecc) {
  Code code;
  code.version = c.version;
  code.ecc = std::move(ecc);
  code.width = static_cast<uint32_t>(c.width);
  code.dark.resize(size_t{code.width} * code.width);
  for (size_t i = 0; i < code.dark.size(); ++i) code.dark[i] = (c.data[i] & 1) != 0;
  return code;
}

void append_utf8_block(std::string& out, bool upper, bool lower) {
  if (upper && lower) out += "\u2588";
  else if (upper) out += "\u2580";
  else if (lower) out += "\u2584";
  else out += ' ';
}

}  // namespace

Result<Code> code_for(std::string_view text) {
  if (auto m = encode(text, QR_ECLEVEL_M); m && m->version <= kLargestVersionAtM) return code_of(*m, "M");
  auto l = encode(text, QR_ECLEVEL_L);
  if (!l) return Error::fmt("too long for a QR code: {}", encoder_reason(errno, text.size()));
  return code_of(*l, "L");
}

Result<QrImage> to_svg(std::string_view text) {
  Code code = BRIMLO_TRY(code_for(text));
  uint32_t side = (code.width + 2 * kQuietZone) * kModuleUnits;
  std::string path;
  for (uint32_t row = 0; row < code.width; ++row)
    for (uint32_t col = 0; col < code.width; ++col)
      if (code.is_dark(row, col)) {
        uint32_t x = (col + kQuietZone) * kModuleUnits, y = (row + kQuietZone) * kModuleUnits;
        fmt::format_to(std::back_inserter(path), "M{} {}h{}v{}H{}V{}", x, y, kModuleUnits, kModuleUnits, x, y);
      }
  QrImage image;
  image.text = std::string(text);
  image.version = static_cast<int16_t>(code.version);
  image.modules = code.width;
  image.ecc = code.ecc;
  image.svg = fmt::format(
      "<?xml version=\"1.0\" standalone=\"yes\"?>"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"{0}\" height=\"{0}\" viewBox=\"0 0 {0} {0}\" "
      "shape-rendering=\"crispEdges\">"
      "<rect x=\"0\" y=\"0\" width=\"{0}\" height=\"{0}\" fill=\"#ffffff\"/>"
      "<path fill=\"#000000\" d=\"{1}\"/></svg>",
      side, path);
  return image;
}

Result<std::string> to_terminal(std::string_view text, bool invert) {
  Code code = BRIMLO_TRY(code_for(text));
  uint32_t side = code.width + 2 * kQuietZone;
  auto on = [&](uint32_t row, uint32_t col) {
    bool inside = row >= kQuietZone && col >= kQuietZone && row < kQuietZone + code.width && col < kQuietZone + code.width;
    bool dark = inside && code.is_dark(row - kQuietZone, col - kQuietZone);
    return dark != invert;
  };
  std::string out;
  for (uint32_t row = 0; row < side; row += 2) {
    if (row > 0) out.push_back('\n');
    for (uint32_t col = 0; col < side; ++col) append_utf8_block(out, on(row, col), row + 1 < side && on(row + 1, col));
  }
  return out;
}

json::Value QrImage::to_json() const {
  json::Value v = json::Value::object();
  v["text"] = text;
  v["version"] = version;
  v["modules"] = modules;
  v["ecc"] = ecc;
  v["svg"] = svg;
  return v;
}

json::Value to_json(const Part& part) {
  json::Value v = json::Value::object();
  v["kind"] = part.kind;
  v["index"] = part.index;
  v["count"] = part.count;
  v["group"] = part.group;
  return v;
}

Result<std::optional<Link>> Assembler::add(Part part) {
  if (!current_ || current_->kind != part.kind || current_->group != part.group || current_->count != part.count) {
    parts_.clear();
    current_ = Sequence{part.kind, part.group, part.count};
  }
  parts_[part.index] = std::move(part.data);
  if (parts_.size() < current_->count) return std::optional<Link>();
  std::string joined;
  for (const auto& [index, data] : parts_) joined += data;
  Sequence done = std::move(*current_);
  current_.reset();
  parts_.clear();
  if (group_of(joined) != done.group) return Error("the parts do not belong together; scan the sequence again");
  return std::optional<Link>(BRIMLO_TRY(link_from_value(done.kind, joined)));
}

Assembler::Progress Assembler::progress() const {
  Progress p;
  for (const auto& [index, data] : parts_) p.indexes.push_back(index);
  p.count = current_ ? current_->count : 0;
  return p;
}

}  // namespace brimlo::qr
