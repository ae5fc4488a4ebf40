// Finding QR codes in pictures and grey camera frames.
#include <zbar.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/names.h"
#include "core/qr_code.h"
#include "core/thumbs.h"

namespace brimlo::qr {
namespace {

// zbar's header declares its C interface inside a namespace when read as C++.
using namespace ::zbar;

struct ScannerFree {
  void operator()(zbar_image_scanner_t* s) const { zbar_image_scanner_destroy(s); }
};
struct ImageFree {
  void operator()(zbar_image_t* i) const { zbar_image_destroy(i); }
};

// Separable resampling of one grey channel with a linear (triangle) filter whose
// support widens with the reduction, so every source pixel contributes.
std::vector<uint8_t> shrink(const std::vector<uint8_t>& src, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh) {
  struct Taps {
    size_t first = 0;
    std::vector<float> weights;
  };
  auto axis = [](uint32_t from, uint32_t to) {
    std::vector<Taps> taps(to);
    double ratio = double(from) / to;
    double scale = std::max(ratio, 1.0);
    for (uint32_t i = 0; i < to; ++i) {
      double center = (i + 0.5) * ratio;
      auto lo = static_cast<int64_t>(std::floor(center - scale));
      auto hi = static_cast<int64_t>(std::ceil(center + scale));
      lo = std::max<int64_t>(lo, 0);
      hi = std::min<int64_t>(hi, from);
      Taps t;
      t.first = static_cast<size_t>(lo);
      double sum = 0;
      for (int64_t k = lo; k < hi; ++k) {
        double w = std::max(0.0, 1.0 - std::abs((k + 0.5 - center) / scale));
        t.weights.push_back(static_cast<float>(w));
        sum += w;
      }
      if (sum <= 0) {  // cannot happen for a shrink, but never divide by zero
        t.weights.assign(1, 1.0f);
        t.first = std::min<size_t>(static_cast<size_t>(center), from - 1);
        sum = 1;
      }
      for (auto& w : t.weights) w = static_cast<float>(w / sum);
      taps[i] = std::move(t);
    }
    return taps;
  };
  auto across = axis(sw, dw), down = axis(sh, dh);
  std::vector<float> mid(size_t{dw} * sh);
  for (uint32_t y = 0; y < sh; ++y)
    for (uint32_t x = 0; x < dw; ++x) {
      float acc = 0;
      const uint8_t* row = src.data() + size_t{y} * sw + across[x].first;
      for (size_t k = 0; k < across[x].weights.size(); ++k) acc += across[x].weights[k] * row[k];
      mid[size_t{y} * dw + x] = acc;
    }
  std::vector<uint8_t> out(size_t{dw} * dh);
  for (uint32_t y = 0; y < dh; ++y)
    for (uint32_t x = 0; x < dw; ++x) {
      float acc = 0;
      for (size_t k = 0; k < down[y].weights.size(); ++k) acc += down[y].weights[k] * mid[(down[y].first + k) * dw + x];
      out[size_t{y} * dw + x] = static_cast<uint8_t>(std::clamp(std::lround(acc), 0L, 255L));
    }
  return out;
}

}  // namespace

namespace detail {
std::pair<uint32_t, uint32_t> fit_size(uint32_t width, uint32_t height) {
  if (std::max(width, height) <= kMaxFrameSide) return {width, height};
  double scale = std::min(double(kMaxFrameSide) / width, double(kMaxFrameSide) / height);
  auto side = [&](uint32_t s) { return std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(s * scale))); };
  return {side(width), side(height)};
}
}  // namespace detail

Result<std::vector<std::string>> decode_luma(uint32_t width, uint32_t height, std::span<const uint8_t> pixels) {
  if (width == 0 || height == 0 || width > kMaxFrameSide || height > kMaxFrameSide)
    return Error("the image is empty or too large");
  if (pixels.size() != size_t{width} * height)
    return Error::fmt("the frame has {} bytes, not {}\u00d7{}", pixels.size(), width, height);

  std::unique_ptr<zbar_image_scanner_t, ScannerFree> scanner(zbar_image_scanner_create());
  zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
  // Raw bytes: the decoder would otherwise guess a character set and convert.
  zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
  std::unique_ptr<zbar_image_t, ImageFree> image(zbar_image_create());
  zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(image.get(), width, height);
  zbar_image_set_data(image.get(), pixels.data(), pixels.size(), nullptr);  // borrowed, never freed by zbar
  std::vector<std::string> texts;
  if (zbar_scan_image(scanner.get(), image.get()) <= 0) return texts;
  for (const zbar_symbol_t* s = zbar_image_first_symbol(image.get()); s != nullptr; s = zbar_symbol_next(s)) {
    if (zbar_symbol_get_type(s) != ZBAR_QRCODE) continue;
    const char* data = zbar_symbol_get_data(s);
    size_t size = zbar_symbol_get_data_length(s);
    if (data == nullptr || size > kMaxLinkBytes) continue;
    std::string text(data, size);
    if (!names::is_utf8(text) || std::find(texts.begin(), texts.end(), text) != texts.end()) continue;
    texts.push_back(std::move(text));
  }
  return texts;
}

Result<std::vector<std::string>> decode_image(std::span<const uint8_t> bytes) {
  auto picture = thumbs::decode_limited(bytes);
  if (!picture.ok()) return std::move(picture).error().context("not an image Brimlo can read");
  // Grey first, then shrink: the same picture up to rounding, with a third of the work.
  std::vector<uint8_t> grey(size_t{picture->width} * picture->height);
  for (size_t i = 0; i < grey.size(); ++i) {
    const uint8_t* p = picture->rgb.data() + 3 * i;
    grey[i] = static_cast<uint8_t>((299u * p[0] + 587u * p[1] + 114u * p[2] + 500u) / 1000u);
  }
  picture->rgb = {};
  auto [w, h] = detail::fit_size(picture->width, picture->height);
  if (w != picture->width || h != picture->height) grey = shrink(grey, picture->width, picture->height, w, h);
  auto texts = BRIMLO_TRY(decode_luma(w, h, grey));
  if (!texts.empty()) return texts;
  for (auto& v : grey) v = static_cast<uint8_t>(255 - v);
  return decode_luma(w, h, grey);
}

}  // namespace brimlo::qr
