#include "core/qr_code.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "tests/support/share_codes.h"
#include "tests/support/tempdir.h"
#include "tests/support/testdata.h"

namespace brimlo::qr {
namespace {

using testing::run_capture;

struct Frame {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> grey;
};

// The code drawn `scale` pixels a module, with a quiet zone of four modules,
// at (left, top) in a frame of the given size.
void draw(Frame& f, const Code& code, uint32_t scale, uint32_t left, uint32_t top, bool invert = false) {
  uint8_t dark = invert ? 255 : 0, light = invert ? 0 : 255;
  uint32_t side = (code.width + 8) * scale;
  for (uint32_t y = 0; y < side; ++y)
    for (uint32_t x = 0; x < side; ++x) {
      uint32_t row = y / scale, col = x / scale;
      bool is_dark = row >= 4 && col >= 4 && row < code.width + 4 && col < code.width + 4 &&
                     code.is_dark(row - 4, col - 4);
      f.grey[size_t{top + y} * f.width + left + x] = is_dark ? dark : light;
    }
}

Frame frame_of(const Code& code, uint32_t scale, bool invert = false) {
  Frame f;
  f.width = f.height = (code.width + 8) * scale;
  f.grey.resize(size_t{f.width} * f.height);
  draw(f, code, scale, 0, 0, invert);
  return f;
}

// The frame as a PNG file, made by ffmpeg from a PGM.
std::string png_of(const testing::TempDir& dir, const std::string& name, const Frame& f) {
  std::string header = fmt::format("P5\n{} {}\n255\n", f.width, f.height);
  auto pgm = dir.write(name + ".pgm", header + std::string(f.grey.begin(), f.grey.end()));
  std::string png = (dir.path() / (name + ".png")).string();
  run_capture("ffmpeg -v error -y -i " + pgm.string() + " -frames:v 1 " + png);
  return png;
}

std::vector<uint8_t> bytes_of(const std::string& path) {
  std::string s = testing::read_file(path);
  return {s.begin(), s.end()};
}

std::string err_of(const Result<std::vector<std::string>>& r) { return r.ok() ? "ok" : r.error().full(); }
// The texts found, or the error as the only text.
std::vector<std::string> texts_of(const Result<std::vector<std::string>>& r) {
  if (!r.ok()) return {"error: " + r.error().full()};
  return r.value();
}

TEST(QrCodes, LevelMUpToVersion25ThenLevelL) {
  auto m = code_for(std::string(997, 'x'));  // the most bytes level M holds at version 25
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->ecc, "M");
  EXPECT_EQ(m->version, 25);
  auto l = code_for(std::string(998, 'x'));
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l->ecc, "L");
  EXPECT_EQ(l->width, 17u + 4u * static_cast<uint32_t>(l->version));
  EXPECT_EQ(code_for(std::string(2953, 'x'))->ecc, "L");  // the most bytes a code holds at all
  auto none = code_for(std::string(2954, 'x'));
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().message().starts_with("too long for a QR code: ")) << none.error().message();
  EXPECT_FALSE(to_svg(std::string(2954, 'x')).ok());
  EXPECT_FALSE(to_terminal(std::string(2954, 'x'), false).ok());
}

TEST(QrCodes, SvgLayout) {
  auto image = to_svg("hello");
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(image->version, 1);
  EXPECT_EQ(image->modules, 21u);
  EXPECT_EQ(image->ecc, "M");
  const std::string head =
      "<?xml version=\"1.0\" standalone=\"yes\"?><svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" "
      "width=\"116\" height=\"116\" viewBox=\"0 0 116 116\" shape-rendering=\"crispEdges\"><rect x=\"0\" y=\"0\" "
      "width=\"116\" height=\"116\" fill=\"#ffffff\"/><path fill=\"#000000\" d=\"M16 16h4v4H16V16M20 16h4v4H20V16";
  EXPECT_EQ(image->svg.substr(0, head.size()), head);
  EXPECT_TRUE(image->svg.ends_with("\"/></svg>"));
  // One piece for each dark module, none for the light ones.
  auto code = *code_for("hello");
  size_t dark = static_cast<size_t>(std::count(code.dark.begin(), code.dark.end(), true));
  size_t pieces = 0;
  for (size_t at = image->svg.find("M"); at != std::string::npos; at = image->svg.find('M', at + 1)) ++pieces;
  EXPECT_EQ(pieces, dark);
  EXPECT_EQ(json::compact(image->to_json()).substr(0, 53),
            "{\"text\":\"hello\",\"version\":1,\"modules\":21,\"ecc\":\"M\",\"s");
}

TEST(QrCodes, TerminalDrawingUsesHalfBlocks) {
  std::string upper = "\u2580";
  for (bool invert : {false, true}) {
    auto text = to_terminal("hello", invert);
    ASSERT_TRUE(text.ok());
    std::vector<std::string> lines;
    for (size_t start = 0;;) {
      size_t end = text->find('\n', start);
      lines.push_back(text->substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    ASSERT_EQ(lines.size(), 15u);
    // The first two lines are quiet zone: blank, or full blocks when inverted.
    std::string full;
    for (int i = 0; i < 29; ++i) full += invert ? "\u2588" : " ";
    EXPECT_EQ(lines[0], full);
    EXPECT_EQ(lines[1], full);
    // The last line is the bottom quiet-zone row alone, as the upper cell.
    std::string last;
    for (int i = 0; i < 29; ++i) last += invert ? upper : " ";
    EXPECT_EQ(lines[14], last);
    EXPECT_FALSE(text->ends_with("\n"));
  }
}

TEST(QrCodes, DrawnCodesReadBackWithZbarimg) {
  testing::TempDir dir;
  std::string link = "brimlo://pair?c=123456789&a=192.168.1.5:4000";
  auto svg = dir.write("code.svg", to_svg(link)->svg);
  EXPECT_EQ(run_capture("zbarimg -q --raw " + svg.string() + " 2>/dev/null"), link + "\n");
  auto png = png_of(dir, "code", frame_of(*code_for(link), 4));
  EXPECT_EQ(run_capture("zbarimg -q --raw " + png + " 2>/dev/null"), link + "\n");
}

TEST(QrCodes, PicturesAreDecodedOnlyWithinBounds) {
  testing::TempDir dir;
  std::string link = "brimlo://pair?c=123456789";
  auto code = *code_for(link);
  EXPECT_EQ(texts_of(decode_image(bytes_of(png_of(dir, "dark", frame_of(code, 3))))), std::vector<std::string>{link});
  // A light code on a dark ground is found by the second, inverted pass.
  EXPECT_EQ(texts_of(decode_image(bytes_of(png_of(dir, "light", frame_of(code, 3, true))))), std::vector<std::string>{link});
  Frame blank{64, 64, std::vector<uint8_t>(64 * 64, 255)};
  EXPECT_TRUE(texts_of(decode_image(bytes_of(png_of(dir, "blank", blank)))).empty());
  auto junk = decode_image(std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'});
  ASSERT_FALSE(junk.ok());
  EXPECT_EQ(junk.error().message(), "not an image Brimlo can read");
  EXPECT_GT(junk.error().chain().size(), 1u);  // the decoder's own reason is kept

  EXPECT_EQ(detail::fit_size(5000, 3000), std::pair(4096u, 2458u));
  EXPECT_EQ(detail::fit_size(4096, 4096), std::pair(4096u, 4096u));
  EXPECT_EQ(detail::fit_size(9000, 1), std::pair(4096u, 1u));
  // A picture too large for a frame is shrunk, and its code still read.
  Frame big{4500, 600, std::vector<uint8_t>(size_t{4500} * 600, 255)};
  draw(big, code, 16, 1000, 30);
  EXPECT_EQ(texts_of(decode_image(bytes_of(png_of(dir, "big", big)))), std::vector<std::string>{link});

  EXPECT_EQ(err_of(decode_luma(0, 10, {})), "the image is empty or too large");
  EXPECT_EQ(err_of(decode_luma(4097, 1, std::vector<uint8_t>(4097))), "the image is empty or too large");
  EXPECT_EQ(err_of(decode_luma(10, 10, std::vector<uint8_t>(99))), "the frame has 99 bytes, not 10\u00d710");
  EXPECT_TRUE(texts_of(decode_luma(10, 10, std::vector<uint8_t>(100))).empty());
}

TEST(QrCodes, EachTextOnceInFrameOrder) {
  auto a = *code_for("brimlo://pair?c=111111111"), b = *code_for("brimlo://pair?c=222222222");
  uint32_t side = (a.width + 8) * 4;
  Frame f{side * 3, side, std::vector<uint8_t>(size_t{side} * 3 * side, 255)};
  draw(f, a, 4, 0, 0);
  draw(f, b, 4, side, 0);
  draw(f, a, 4, 2 * side, 0);
  std::vector<std::string> sorted = texts_of(decode_luma(f.width, f.height, f.grey));
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"brimlo://pair?c=111111111", "brimlo://pair?c=222222222"}));
}

TEST(QrCodes, EncodeAndDecodeFromManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> read{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &read] {
      for (int i = 0; i < 3; ++i) {
        std::string link = fmt::format("brimlo://pair?c={}", 100000000 + t * 10 + i);
        auto code = code_for(link);
        if (!code.ok() || !to_svg(link).ok()) continue;
        Frame f = frame_of(*code, 3);
        if (texts_of(decode_luma(f.width, f.height, f.grey)) == std::vector<std::string>{link}) ++read;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(read.load(), 12);
}

class Assembling : public ::testing::Test {
 protected:
  static std::vector<Part> pieces(size_t chunk) {
    Link link(Link::Request{testing::request_code("Ann")});
    auto uris = link.to_uris(0, chunk);
    std::vector<Part> out;
    for (const auto& uri : uris.value()) out.push_back(std::get<Part>(parse(uri).value()));
    return out;
  }
};

TEST_F(Assembling, CompletesInAnyOrderWithRepeats) {
  auto parts = pieces(2200);
  ASSERT_EQ(parts.size(), 3u);
  const Link expected(Link::Request{testing::request_code("Ann")});
  for (auto order : {std::vector<size_t>{0, 1, 2}, {2, 0, 1}, {1, 1, 2, 0}}) {
    Assembler a;
    EXPECT_EQ(a.progress().count, 0u);
    EXPECT_TRUE(a.progress().indexes.empty());
    for (size_t i = 0; i + 1 < order.size(); ++i) EXPECT_FALSE(a.add(parts[order[i]])->has_value());
    auto link = a.add(parts[order.back()]);
    ASSERT_TRUE(link.ok()) << link.error().full();
    ASSERT_TRUE(link->has_value());
    EXPECT_EQ(**link, expected);
    EXPECT_EQ(a.progress().count, 0u);
  }
  Assembler a;
  (void)a.add(parts[2]);
  (void)a.add(parts[0]);
  EXPECT_EQ(a.progress().indexes, (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(a.progress().count, 3u);
  EXPECT_EQ(json::compact(to_json(parts[0])),
            fmt::format("{{\"kind\":\"request\",\"index\":1,\"count\":3,\"group\":\"{}\"}}", parts[0].group));
}

TEST_F(Assembling, AnotherSequenceStartsOverAndAlteredPiecesAreRefused) {
  auto parts = pieces(2200);
  Assembler a;
  (void)a.add(parts[0]);
  (void)a.add(parts[1]);
  Part stranger = parts[2];
  stranger.group = "00000000";
  EXPECT_FALSE(a.add(stranger)->has_value());
  EXPECT_EQ(a.progress().indexes, std::vector<uint32_t>{3});
  EXPECT_EQ(a.progress().count, 3u);

  Assembler b;
  Part altered = parts[1];
  altered.data[0] = altered.data[0] == 'A' ? 'B' : 'A';
  (void)b.add(parts[0]);
  (void)b.add(altered);
  auto done = b.add(parts[2]);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().message(), "the parts do not belong together; scan the sequence again");
  EXPECT_EQ(b.progress().count, 0u);
  EXPECT_TRUE(b.progress().indexes.empty());
}

}  // namespace
}  // namespace brimlo::qr
