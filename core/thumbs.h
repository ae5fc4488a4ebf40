// Thumbnails: small JPEG pictures (at most 256 pixels a side) of pictures and
// videos. Pictures are decoded here within fixed limits; videos go to ffmpeg, or
// to the system's Quick Look tool where there is one. Every failure is "no thumbnail".
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace brimlo::thumbs {

enum class HwAccel { Auto, Off };

struct ThumbnailSettings {
  HwAccel hwaccel = HwAccel::Auto;
  friend bool operator==(const ThumbnailSettings&, const ThumbnailSettings&) = default;
  json::Value to_json() const;
  static Result<ThumbnailSettings> from_json(const json::Value& v);
};

using Bytes = std::vector<uint8_t>;

// An 8-bit RGB picture.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  Bytes rgb;  // width * height * 3
};

inline constexpr uint32_t kMaxSide = 20000;
inline constexpr uint64_t kDecodeBudget = 268435456;
inline constexpr size_t kMaxNormalize = 16777216;
inline constexpr size_t kMaxChildOutput = 4194304;

bool is_image(std::string_view name);
bool is_video(std::string_view name);

std::optional<Bytes> make_with(const std::string& path, std::string_view name, const ThumbnailSettings& settings);
std::optional<Bytes> make_from_bytes(std::span<const uint8_t> bytes, std::string_view name);
std::optional<Bytes> normalize(std::span<const uint8_t> bytes);
bool video_tool_available();
std::optional<std::string> ffmpeg();
std::vector<std::string> ffmpeg_args(const std::string& path, char seek, bool hwaccel);

// Runs a child with standard input and error on the null device; its standard
// output, or nothing when it fails, exits non-zero, writes too much or runs too long.
std::optional<Bytes> run_limited(const std::string& program, const std::vector<std::string>& args,
                                 std::chrono::milliseconds limit = std::chrono::seconds(20));

// Decodes a picture (format from its first bytes, else `ext_hint`) within the limits.
Result<Picture> decode_limited(std::span<const uint8_t> bytes, std::string_view ext_hint = {});
// Scales into 256 x 256 keeping the aspect ratio and encodes a baseline JPEG, quality 80, 4:4:4.
std::optional<Bytes> encode(const Picture& picture);
// The scaled size of a width x height picture.
std::pair<uint32_t, uint32_t> scaled_size(uint32_t width, uint32_t height);

namespace detail {
// Whether hardware decoding has been seen to fail in this process.
bool hw_failed();
void reset_hw_failed_for_tests();
// Where the Quick Look tool is looked for ("/usr/bin/qlmanage" on the target).
void set_quicklook_path_for_tests(std::string path);
// The directories searched after PATH for ffmpeg.
void set_ffmpeg_dirs_for_tests(std::vector<std::string> dirs);
}  // namespace detail

}  // namespace brimlo::thumbs
