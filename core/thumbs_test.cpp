#include "core/thumbs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/testdata.h"

namespace brimlo::thumbs {
namespace {

namespace fs = std::filesystem;

class Thumbs : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("brimlo-thumbs-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    detail::reset_hw_failed_for_tests();
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    detail::set_ffmpeg_dirs_for_tests({"/opt/homebrew/bin", "/usr/local/bin", "/opt/local/bin", "/usr/bin", "/snap/bin"});
    detail::set_quicklook_path_for_tests("/usr/bin/qlmanage");
    fs::remove_all(dir_);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void script(const std::string& name, const std::string& body) {
    std::ofstream(path(name)) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path(name), fs::perms::owner_all);
  }
  // A picture made by ffmpeg's test source, in the format the name's extension says.
  std::string picture(const std::string& name, const std::string& size) {
    brimlo::testing::run_capture("ffmpeg -v error -y -f lavfi -i testsrc=size=" + size + " -frames:v 1 " + path(name));
    return path(name);
  }
  fs::path dir_;
  std::string old_path_;
};

// Width, height and the properties a thumbnail must have: baseline, JFIF, 3 components at 1x1.
struct JpegFacts {
  bool jfif = false, baseline = false, all_1x1 = false;
  int components = 0;
  uint32_t width = 0, height = 0;
};
JpegFacts inspect(const Bytes& j) {
  JpegFacts f;
  size_t i = 2;
  while (i + 4 <= j.size() && j[i] == 0xFF) {
    uint8_t marker = j[i + 1];
    size_t len = size_t{j[i + 2]} << 8 | j[i + 3];
    if (marker == 0xE0 && i + 9 <= j.size()) f.jfif = std::string(j.begin() + long(i) + 4, j.begin() + long(i) + 9) == std::string("JFIF\0", 5);
    if (marker == 0xC0 || marker == 0xC2) {
      f.baseline = marker == 0xC0;
      f.height = uint32_t{j[i + 5]} << 8 | j[i + 6];
      f.width = uint32_t{j[i + 7]} << 8 | j[i + 8];
      f.components = j[i + 9];
      f.all_1x1 = true;
      for (int c = 0; c < f.components; ++c) f.all_1x1 = f.all_1x1 && j[i + 11 + size_t(c) * 3] == 0x11;
    }
    if (marker == 0xDA) break;
    i += 2 + len;
  }
  return f;
}

TEST_F(Thumbs, EveryPictureFormatBecomesAThumbnail) {
  for (const char* ext : {"png", "jpg", "gif", "webp", "tiff", "bmp"}) {
    std::string p = picture(std::string("pic.") + ext, "100x50");
    auto t = make_with(p, std::string("Pic.") + ext, {});
    ASSERT_TRUE(t.has_value()) << ext;
    auto f = inspect(*t);
    EXPECT_TRUE(f.jfif && f.baseline && f.all_1x1) << ext;
    EXPECT_EQ(f.components, 3);
    EXPECT_EQ(std::pair(f.width, f.height), std::pair(256u, 128u)) << ext;
  }
  auto big = make_with(picture("big.png", "4000x3000"), "big.png", {});
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(std::pair(inspect(*big).width, inspect(*big).height), std::pair(256u, 192u));
  // A link is not followed, and a name that is not a picture gives nothing.
  fs::create_symlink(path("pic.png"), path("link.png"));
  EXPECT_FALSE(make_with(path("link.png"), "link.png", {}).has_value());
  EXPECT_FALSE(make_with(path("pic.png"), "pic.heic", {}).has_value());
}

TEST(ThumbsSizes, ScaleAndLimits) {
  EXPECT_EQ(scaled_size(100, 50), std::pair(256u, 128u));
  EXPECT_EQ(scaled_size(4000, 3000), std::pair(256u, 192u));
  EXPECT_EQ(scaled_size(1, 20000), std::pair(1u, 256u));
  Picture tall{1, 20000, Bytes(20000 * 3, 200)};
  auto t = encode(tall);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(std::pair(inspect(*t).width, inspect(*t).height), std::pair(1u, 256u));

  // A BMP header claiming 20,001 pixels is refused before any pixel is read.
  auto bmp = [](int32_t w, int32_t h, size_t total) {
    Bytes b(total, 0);
    auto put32 = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, uint32_t(total));
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    b[26] = 1;
    b[28] = 24;
    return b;
  };
  EXPECT_FALSE(decode_limited(bmp(20001, 1, 100000)).ok());
  EXPECT_FALSE(make_from_bytes(bmp(20001, 1, 100000), "x.bmp").has_value());
  // normalize: 16 MiB of a valid picture passes, one byte more does not.
  auto full = bmp(64, 64, kMaxNormalize);
  EXPECT_TRUE(normalize(full).has_value());
  full.push_back(0);
  EXPECT_FALSE(normalize(full).has_value());
}

TEST(ThumbsNames, Classification) {
  for (const char* n : {"a.JPG", "png", "x.tiff", "y.WebP"}) EXPECT_TRUE(is_image(n)) << n;
  for (const char* n : {"a.MOV", "b.mkv", "webm"}) EXPECT_TRUE(is_video(n)) << n;
  for (const char* n : {"a.heic", "b.txt", "c"}) EXPECT_FALSE(is_image(n) || is_video(n)) << n;
}

TEST_F(Thumbs, ShortVideoGivesItsFirstFrame) {
  std::string clip = path("clip.mp4");
  brimlo::testing::run_capture("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=10 -t 0.5 -pix_fmt yuv420p " + clip);
  auto t = make_with(clip, "clip.mp4", ThumbnailSettings{HwAccel::Off});
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(inspect(*t).width, 256u);
}

TEST_F(Thumbs, HardwareFailureIsRemembered) {
  // A fake ffmpeg first on PATH: fails with -hwaccel, succeeds without, logs each call.
  script("ffmpeg", "echo \"$*\" >> " + path("calls") + "\ncase \"$*\" in *-hwaccel*) exit 1;; esac\nprintf frame");
  ::setenv("PATH", dir_.c_str(), 1);
  EXPECT_EQ(ffmpeg(), path("ffmpeg"));
  EXPECT_EQ(make_with(path("v.mp4"), "v.mp4", {}), Bytes({'f', 'r', 'a', 'm', 'e'}));
  EXPECT_TRUE(detail::hw_failed());
  fs::remove(path("calls"));
  EXPECT_TRUE(make_with(path("v.mp4"), "v.mp4", {}).has_value());
  std::ifstream calls(path("calls"));
  std::string first;
  std::getline(calls, first);
  EXPECT_EQ(first.find("-hwaccel"), std::string::npos);
  for (bool hw : {true, false}) {
    auto a = ffmpeg_args("/x.mp4", '1', hw);
    EXPECT_EQ(std::find(a.begin(), a.end(), "-hwaccel") != a.end(), hw);
    EXPECT_EQ(a.back(), "-");
  }
}

TEST_F(Thumbs, ChildLimits) {
  script("exact", "head -c 4194304 /dev/zero");
  script("over", "head -c 4194305 /dev/zero");
  script("fails", "printf data; exit 1");
  script("slow", "sleep 30");
  EXPECT_EQ(run_limited(path("exact"), {})->size(), kMaxChildOutput);
  EXPECT_FALSE(run_limited(path("over"), {}).has_value());
  EXPECT_FALSE(run_limited(path("fails"), {}).has_value());
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(run_limited(path("slow"), {}, std::chrono::milliseconds(300)).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(Thumbs, QuickLookFallbackWithoutFfmpeg) {
  picture("frame.png", "64x48");
  ::setenv("PATH", path("empty").c_str(), 1);
  detail::set_ffmpeg_dirs_for_tests({});
  detail::set_quicklook_path_for_tests(path("qlmanage"));
  EXPECT_FALSE(video_tool_available());
  // Quick Look writes "<name>.png" into the directory given after -o.
  script("qlmanage", "/bin/cp " + path("frame.png") + " \"$5/v.mp4.png\"; /usr/bin/touch \"$5/.png\"");
  EXPECT_TRUE(video_tool_available());
  auto t = make_with(path("v.mp4"), "v.mp4", {});
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(inspect(*t).width, 256u);
  script("qlmanage", "/usr/bin/touch \"$5/out.jpg\"");
  EXPECT_FALSE(make_with(path("v.mp4"), "v.mp4", {}).has_value());
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
    EXPECT_FALSE(e.path().filename().string().starts_with("brimlo-thumb-")) << e.path();
}

TEST(ThumbsSettings, Json) {
  EXPECT_EQ(ThumbnailSettings::from_json(*json::parse("{}"))->hwaccel, HwAccel::Auto);
  EXPECT_EQ(ThumbnailSettings::from_json(*json::parse(R"({"hwaccel":"off","x":1})"))->hwaccel, HwAccel::Off);
  EXPECT_FALSE(ThumbnailSettings::from_json(*json::parse(R"({"hwaccel":"off","hwaccel":"auto"})")).ok());
  EXPECT_FALSE(ThumbnailSettings::from_json(*json::parse(R"({"hwaccel":"Off"})")).ok());
  EXPECT_EQ(json::compact(ThumbnailSettings{HwAccel::Off}.to_json()), R"({"hwaccel":"off"})");
}

}  // namespace
}  // namespace brimlo::thumbs
