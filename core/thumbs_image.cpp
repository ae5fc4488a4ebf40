// Picture decoding within limits, scaling and JPEG encoding for thumbnails.
#include <cstdio>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "core/thumbs.h"

namespace brimlo::thumbs {
namespace {

enum class Format { Unknown, Jpeg, Png, Gif, Bmp, Tiff, Webp };

Format sniff(std::span<const uint8_t> b, std::string_view ext) {
  auto starts = [&](std::initializer_list<uint8_t> sig) {
    return b.size() >= sig.size() && std::equal(sig.begin(), sig.end(), b.begin());
  };
  if (starts({0xFF, 0xD8, 0xFF})) return Format::Jpeg;
  if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return Format::Png;
  if (starts({'G', 'I', 'F', '8'})) return Format::Gif;
  if (starts({'B', 'M'})) return Format::Bmp;
  if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42})) return Format::Tiff;
  if (b.size() >= 12 && starts({'R', 'I', 'F', 'F'}) && std::memcmp(b.data() + 8, "WEBP", 4) == 0) return Format::Webp;
  if (ext == "jpg" || ext == "jpeg") return Format::Jpeg;
  if (ext == "png") return Format::Png;
  if (ext == "gif") return Format::Gif;
  if (ext == "bmp") return Format::Bmp;
  if (ext == "tif" || ext == "tiff") return Format::Tiff;
  if (ext == "webp") return Format::Webp;
  return Format::Unknown;
}

// The whole decoded size is reserved against the budget before decoding.
Status check_size(uint64_t w, uint64_t h, uint64_t bytes_per_pixel) {
  if (w == 0 || h == 0) return Error("empty picture");
  if (w > kMaxSide || h > kMaxSide) return Error::fmt("picture of {} x {} pixels is too large", w, h);
  if (w * h * bytes_per_pixel > kDecodeBudget) return Error("picture needs more memory than allowed");
  return {};
}

// ---- JPEG -------------------------------------------------------------------

struct JpegErr {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

void jpeg_fail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErr*>(cinfo->err)->jump, 1); }
void jpeg_silent(j_common_ptr, int) {}

// Plain C state only between setjmp and longjmp.
bool jpeg_decode_into(const uint8_t* data, size_t size, Picture* out, char* why) {
  jpeg_decompress_struct cinfo;
  JpegErr err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_silent;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    std::snprintf(why, 64, "corrupt JPEG");
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  if (!check_size(cinfo.image_width, cinfo.image_height, 3).ok()) {
    jpeg_destroy_decompress(&cinfo);
    std::snprintf(why, 64, "too large");
    return false;
  }
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out->width = cinfo.output_width;
  out->height = cinfo.output_height;
  // Sized before setjmp could skip a destructor: the caller reserved the vector.
  if (out->rgb.capacity() < size_t{out->width} * out->height * 3 || cinfo.output_components != 3) {
    jpeg_destroy_decompress(&cinfo);
    std::snprintf(why, 64, "unexpected JPEG layout");
    return false;
  }
  out->rgb.resize(size_t{out->width} * out->height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out->rgb.data() + size_t{cinfo.output_scanline} * out->width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

bool jpeg_header(const uint8_t* data, size_t size, uint32_t* w, uint32_t* h) {
  jpeg_decompress_struct cinfo;
  JpegErr err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_silent;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  *w = cinfo.image_width;
  *h = cinfo.image_height;
  jpeg_destroy_decompress(&cinfo);
  return true;
}

Result<Picture> decode_jpeg(std::span<const uint8_t> b) {
  uint32_t w = 0, h = 0;
  if (!jpeg_header(b.data(), b.size(), &w, &h)) return Error("corrupt JPEG");
  BRIMLO_TRY(check_size(w, h, 3));
  Picture p;
  p.rgb.reserve(size_t{w} * h * 3);
  char why[64] = {0};
  if (!jpeg_decode_into(b.data(), b.size(), &p, why)) return Error(why);
  return p;
}

// ---- PNG --------------------------------------------------------------------

Result<Picture> decode_png(std::span<const uint8_t> b) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, b.data(), b.size())) return Error("corrupt PNG");
  if (auto st = check_size(img.width, img.height, 4); !st.ok()) {
    png_image_free(&img);
    return std::move(st).error();
  }
  img.format = PNG_FORMAT_RGBA;
  Bytes rgba(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, rgba.data(), 0, nullptr)) {
    png_image_free(&img);
    return Error("corrupt PNG");
  }
  Picture p{img.width, img.height, Bytes(size_t{img.width} * img.height * 3)};
  for (size_t i = 0, n = size_t{img.width} * img.height; i < n; ++i)
    std::memcpy(&p.rgb[i * 3], &rgba[i * 4], 3);  // alpha dropped
  return p;
}

// ---- GIF --------------------------------------------------------------------

struct GifSource {
  std::span<const uint8_t> data;
  size_t pos = 0;
};

int gif_read(GifFileType* gif, GifByteType* out, int n) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  size_t k = std::min(static_cast<size_t>(n), src->data.size() - src->pos);
  std::memcpy(out, src->data.data() + src->pos, k);
  src->pos += k;
  return static_cast<int>(k);
}

Result<Picture> decode_gif(std::span<const uint8_t> b) {
  GifSource src{b, 0};
  int err = 0;
  GifFileType* gif = DGifOpen(&src, gif_read, &err);
  if (!gif) return Error("corrupt GIF");
  struct Closer {
    GifFileType* g;
    ~Closer() { DGifCloseFile(g, nullptr); }
  } closer{gif};
  BRIMLO_TRY(check_size(static_cast<uint64_t>(gif->SWidth), static_cast<uint64_t>(gif->SHeight), 3));
  // Only the first frame: read records until its raster.
  Picture p{static_cast<uint32_t>(gif->SWidth), static_cast<uint32_t>(gif->SHeight), {}};
  p.rgb.assign(size_t{p.width} * p.height * 3, 0);
  GifRecordType rec;
  do {
    if (DGifGetRecordType(gif, &rec) == GIF_ERROR) return Error("corrupt GIF");
    if (rec == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType* ext;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return Error("corrupt GIF");
      while (ext)
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return Error("corrupt GIF");
    } else if (rec == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) == GIF_ERROR) return Error("corrupt GIF");
      const GifImageDesc& d = gif->Image;
      if (d.Width <= 0 || d.Height <= 0 || d.Left < 0 || d.Top < 0 ||
          static_cast<uint64_t>(d.Left) + static_cast<uint64_t>(d.Width) > p.width ||
          static_cast<uint64_t>(d.Top) + static_cast<uint64_t>(d.Height) > p.height)
        return Error("corrupt GIF");
      const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
      if (!map) return Error("corrupt GIF");
      std::vector<GifPixelType> line(static_cast<size_t>(d.Width));
      auto put_row = [&](int y) -> Status {
        if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return Error("corrupt GIF");
        for (int x = 0; x < d.Width; ++x) {
          int idx = line[static_cast<size_t>(x)];
          if (idx >= map->ColorCount) continue;
          uint8_t* px = &p.rgb[(static_cast<size_t>(d.Top + y) * p.width + static_cast<size_t>(d.Left + x)) * 3];
          px[0] = map->Colors[idx].Red;
          px[1] = map->Colors[idx].Green;
          px[2] = map->Colors[idx].Blue;
        }
        return {};
      };
      if (d.Interlace) {
        static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
          for (int y = kStart[pass]; y < d.Height; y += kStep[pass]) BRIMLO_TRY(put_row(y));
      } else {
        for (int y = 0; y < d.Height; ++y) BRIMLO_TRY(put_row(y));
      }
      return p;
    }
  } while (rec != TERMINATE_RECORD_TYPE);
  return Error("GIF without a picture");
}

// ---- WebP -------------------------------------------------------------------

Result<Picture> decode_webp(std::span<const uint8_t> b) {
  int w = 0, h = 0;
  if (!WebPGetInfo(b.data(), b.size(), &w, &h)) return Error("corrupt WebP");
  BRIMLO_TRY(check_size(static_cast<uint64_t>(w), static_cast<uint64_t>(h), 3));
  Picture p{static_cast<uint32_t>(w), static_cast<uint32_t>(h), Bytes(size_t(w) * size_t(h) * 3)};
  if (!WebPDecodeRGBInto(b.data(), b.size(), p.rgb.data(), p.rgb.size(), w * 3)) return Error("corrupt WebP");
  return p;
}

// ---- TIFF -------------------------------------------------------------------

struct TiffSource {
  std::span<const uint8_t> data;
  toff_t pos = 0;
};
tsize_t tiff_read(thandle_t h, tdata_t buf, tsize_t n) {
  auto* s = static_cast<TiffSource*>(h);
  if (s->pos >= s->data.size()) return 0;
  size_t k = std::min(static_cast<size_t>(n), static_cast<size_t>(s->data.size() - s->pos));
  std::memcpy(buf, s->data.data() + s->pos, k);
  s->pos += k;
  return static_cast<tsize_t>(k);
}
tsize_t tiff_write(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<TiffSource*>(h);
  toff_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->data.size() : 0;
  s->pos = base + off;
  return s->pos;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffSource*>(h)->data.size(); }
int tiff_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiff_unmap(thandle_t, tdata_t, toff_t) {}
void tiff_quiet(const char*, const char*, va_list) {}

Result<Picture> decode_tiff(std::span<const uint8_t> b) {
  TIFFSetErrorHandler(tiff_quiet);
  TIFFSetWarningHandler(tiff_quiet);
  TiffSource src{b, 0};
  TIFF* tif = TIFFClientOpen("memory", "rm", &src, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size,
                             tiff_map, tiff_unmap);
  if (!tif) return Error("corrupt TIFF");
  struct Closer {
    TIFF* t;
    ~Closer() { TIFFClose(t); }
  } closer{tif};
  uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  BRIMLO_TRY(check_size(w, h, 4));
  std::vector<uint32_t> raster(size_t{w} * h);
  if (!TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) return Error("corrupt TIFF");
  Picture p{w, h, Bytes(size_t{w} * h * 3)};
  for (size_t i = 0; i < raster.size(); ++i) {
    p.rgb[i * 3] = static_cast<uint8_t>(TIFFGetR(raster[i]));
    p.rgb[i * 3 + 1] = static_cast<uint8_t>(TIFFGetG(raster[i]));
    p.rgb[i * 3 + 2] = static_cast<uint8_t>(TIFFGetB(raster[i]));
  }
  return p;
}

// ---- BMP (uncompressed 24- and 32-bit, 8-bit with a palette) -----------------

uint32_t le32(std::span<const uint8_t> b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
uint16_t le16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

Result<Picture> decode_bmp(std::span<const uint8_t> b) {
  if (b.size() < 54) return Error("corrupt BMP");
  uint32_t data_at = le32(b, 10), header = le32(b, 14);
  if (header < 40 || 14 + uint64_t{header} > b.size()) return Error("corrupt BMP");
  int32_t w = static_cast<int32_t>(le32(b, 18)), hs = static_cast<int32_t>(le32(b, 22));
  uint16_t bpp = le16(b, 28);
  uint32_t compression = le32(b, 30);
  if (w <= 0 || hs == 0 || hs == INT32_MIN) return Error("corrupt BMP");
  bool top_down = hs < 0;
  uint32_t h = static_cast<uint32_t>(top_down ? -hs : hs);
  BRIMLO_TRY(check_size(static_cast<uint32_t>(w), h, 3));
  if (!((compression == 0 && (bpp == 24 || bpp == 32 || bpp == 8)) || (compression == 3 && bpp == 32)))
    return Error("unsupported BMP");
  uint64_t stride = (uint64_t(w) * bpp + 31) / 32 * 4;
  if (data_at > b.size() || stride * h > b.size() - data_at) return Error("corrupt BMP");
  const uint8_t* palette = b.data() + 14 + header;
  uint32_t colors = bpp == 8 ? (le32(b, 46) ? le32(b, 46) : 256) : 0;
  if (bpp == 8 && (colors > 256 || 14 + uint64_t{header} + uint64_t{colors} * 4 > data_at)) return Error("corrupt BMP");
  Picture p{static_cast<uint32_t>(w), h, Bytes(size_t(w) * h * 3)};
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* row = b.data() + data_at + stride * (top_down ? y : h - 1 - y);
    uint8_t* dst = &p.rgb[size_t{y} * static_cast<size_t>(w) * 3];
    for (int32_t x = 0; x < w; ++x, dst += 3) {
      const uint8_t* px;
      if (bpp == 8) {
        uint8_t idx = row[x];
        if (idx >= colors) return Error("corrupt BMP");
        px = palette + idx * 4;
      } else {
        px = row + static_cast<size_t>(x) * (bpp / 8);
      }
      dst[0] = px[2];
      dst[1] = px[1];
      dst[2] = px[0];
    }
  }
  return p;
}

// ---- scaling and encoding ---------------------------------------------------

// Area-weighted resampling along one axis (a box filter; blends neighbours when enlarging).
Bytes resample(const Bytes& src, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh) {
  auto axis = [](uint32_t from, uint32_t to) {
    struct Tap {
      uint32_t first;
      std::vector<float> w;
    };
    std::vector<Tap> taps(to);
    double scale = double(from) / to;
    for (uint32_t i = 0; i < to; ++i) {
      double a = i * scale, b = (i + 1) * scale;
      if (scale < 1) {  // enlarging: a unit footprint around the sample point
        double c = (i + 0.5) * scale - 0.5;
        a = c;
        b = c + 1;
      }
      a = std::max(0.0, a);
      b = std::min<double>(from, b);
      if (b <= a) b = std::min<double>(from, a + 1), a = b - 1;
      uint32_t first = static_cast<uint32_t>(std::floor(a));
      uint32_t last = std::min<uint32_t>(from - 1, static_cast<uint32_t>(std::ceil(b)) - 1);
      Tap t{first, {}};
      double sum = 0;
      for (uint32_t k = first; k <= last; ++k) {
        double wgt = std::min<double>(b, k + 1) - std::max<double>(a, k);
        t.w.push_back(static_cast<float>(std::max(0.0, wgt)));
        sum += std::max(0.0, wgt);
      }
      for (auto& x : t.w) x = static_cast<float>(x / (sum > 0 ? sum : 1));
      taps[i] = std::move(t);
    }
    return taps;
  };
  auto hx = axis(sw, dw), vy = axis(sh, dh);
  std::vector<float> mid(size_t{dw} * sh * 3);
  for (uint32_t y = 0; y < sh; ++y)
    for (uint32_t x = 0; x < dw; ++x)
      for (int c = 0; c < 3; ++c) {
        float acc = 0;
        for (size_t k = 0; k < hx[x].w.size(); ++k)
          acc += hx[x].w[k] * src[(size_t{y} * sw + hx[x].first + k) * 3 + static_cast<size_t>(c)];
        mid[(size_t{y} * dw + x) * 3 + static_cast<size_t>(c)] = acc;
      }
  Bytes out(size_t{dw} * dh * 3);
  for (uint32_t y = 0; y < dh; ++y)
    for (uint32_t x = 0; x < dw; ++x)
      for (int c = 0; c < 3; ++c) {
        float acc = 0;
        for (size_t k = 0; k < vy[y].w.size(); ++k)
          acc += vy[y].w[k] * mid[((vy[y].first + k) * dw + x) * 3 + static_cast<size_t>(c)];
        out[(size_t{y} * dw + x) * 3 + static_cast<size_t>(c)] =
            static_cast<uint8_t>(std::clamp(std::lround(acc), 0L, 255L));
      }
  return out;
}

bool jpeg_encode(const Bytes& rgb, uint32_t w, uint32_t h, unsigned char** out, unsigned long* out_size) {
  jpeg_compress_struct cinfo;
  JpegErr err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_silent;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, out_size);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);  // baseline, JFIF header, the standard's tables
  jpeg_set_quality(&cinfo, 80, TRUE);
  for (int i = 0; i < 3; ++i) cinfo.comp_info[i].h_samp_factor = cinfo.comp_info[i].v_samp_factor = 1;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(rgb.data()) + size_t{cinfo.next_scanline} * w * 3;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

std::pair<uint32_t, uint32_t> scaled_size(uint32_t width, uint32_t height) {
  double f = std::min(256.0 / width, 256.0 / height);
  auto side = [&](uint32_t s) { return std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(s * f))); };
  return {side(width), side(height)};
}

Result<Picture> decode_limited(std::span<const uint8_t> bytes, std::string_view ext_hint) {
  switch (sniff(bytes, ext_hint)) {
    case Format::Jpeg: return decode_jpeg(bytes);
    case Format::Png: return decode_png(bytes);
    case Format::Gif: return decode_gif(bytes);
    case Format::Bmp: return decode_bmp(bytes);
    case Format::Tiff: return decode_tiff(bytes);
    case Format::Webp: return decode_webp(bytes);
    case Format::Unknown: break;
  }
  return Error("unrecognised picture format");
}

std::optional<Bytes> encode(const Picture& picture) {
  if (picture.width == 0 || picture.height == 0 ||
      picture.rgb.size() != size_t{picture.width} * picture.height * 3)
    return std::nullopt;
  auto [w, h] = scaled_size(picture.width, picture.height);
  Bytes scaled = resample(picture.rgb, picture.width, picture.height, w, h);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  bool ok = jpeg_encode(scaled, w, h, &out, &size);
  std::optional<Bytes> result;
  if (ok && out) result = Bytes(out, out + size);
  std::free(out);
  return result;
}

}  // namespace brimlo::thumbs
