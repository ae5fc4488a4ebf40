#include "core/thumbs.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/env/process.h"
#include "core/env/random.h"

namespace brimlo::thumbs {
namespace {

std::atomic<bool> g_hw_failed{false};
std::mutex g_ql_mu;
std::string g_quicklook = "/usr/bin/qlmanage";
std::vector<std::string> g_ffmpeg_dirs = {"/opt/homebrew/bin", "/usr/local/bin", "/opt/local/bin", "/usr/bin",
                                          "/snap/bin"};

std::string quicklook_path() {
  std::lock_guard lock(g_ql_mu);
  return g_quicklook;
}

std::string extension_of(std::string_view name) {
  size_t dot = name.rfind('.');
  std::string ext(dot == std::string_view::npos ? name : name.substr(dot + 1));
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

bool ext_in(std::string_view name, std::initializer_list<std::string_view> list) {
  std::string ext = extension_of(name);
  for (auto e : list)
    if (ext == e) return true;
  return false;
}

bool is_regular_following_links(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<Bytes> read_whole(const std::filesystem::path& p, size_t cap) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  Bytes out;
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    out.insert(out.end(), buf, buf + in.gcount());
    if (out.size() > cap) return out;  // the caller refuses it
  }
  return out;
}

std::optional<Bytes> video_via_ffmpeg(const std::string& tool, const std::string& path, const ThumbnailSettings& s) {
  for (char seek : {'1', '0'}) {
    bool tried_hw = false;
    if (s.hwaccel == HwAccel::Auto && !g_hw_failed.load(std::memory_order_relaxed)) {
      tried_hw = true;
      auto out = run_limited(tool, ffmpeg_args(path, seek, true));
      if (out && !out->empty()) return out;
    }
    auto out = run_limited(tool, ffmpeg_args(path, seek, false));
    if (out && !out->empty()) {
      if (tried_hw) g_hw_failed.store(true, std::memory_order_relaxed);
      return out;
    }
  }
  return std::nullopt;
}

std::optional<Bytes> video_via_quicklook(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec) / fmt::format("brimlo-thumb-{:016x}", env::random_u64());
  if (ec || !fs::create_directory(dir, ec)) return std::nullopt;
  std::optional<Bytes> result;
  if (run_limited(quicklook_path(), {"-t", "-s", "256", "-o", dir.string(), path})) {
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const auto& name = it->path().filename().string();
      // "png" exactly; a name that only begins with a dot has no extension.
      size_t dot = name.rfind('.');
      if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "png") continue;
      if (auto bytes = read_whole(it->path(), kMaxNormalize)) {
        result = normalize(*bytes);
        break;
      }
    }
  }
  fs::remove_all(dir, ec);
  return result;
}

}  // namespace

json::Value ThumbnailSettings::to_json() const {
  json::Value v = json::Value::object();
  v["hwaccel"] = hwaccel == HwAccel::Auto ? "auto" : "off";
  return v;
}

Result<ThumbnailSettings> ThumbnailSettings::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"hwaccel"};
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct ThumbnailSettings", kFields));
  ThumbnailSettings s;
  std::optional<std::string> hw;
  BRIMLO_TRY(f.opt("hwaccel", hw));
  if (hw) {
    if (*hw == "auto") s.hwaccel = HwAccel::Auto;
    else if (*hw == "off") s.hwaccel = HwAccel::Off;
    else return Error::fmt("unknown variant `{}`, expected `auto` or `off`", *hw);
  }
  return s;
}

bool is_image(std::string_view name) {
  return ext_in(name, {"jpg", "jpeg", "png", "gif", "bmp", "tif", "tiff", "webp"});
}

bool is_video(std::string_view name) { return ext_in(name, {"mp4", "mov", "m4v", "mkv", "avi", "webm"}); }

std::optional<std::string> ffmpeg() {
  std::vector<std::string> dirs;
  if (const char* path = std::getenv("PATH")) {
    std::string_view p = path;
    size_t start = 0;
    for (;;) {
      size_t end = p.find(':', start);
      std::string_view entry = p.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      dirs.emplace_back(entry.empty() ? "." : entry);
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  {
    std::lock_guard lock(g_ql_mu);
    dirs.insert(dirs.end(), g_ffmpeg_dirs.begin(), g_ffmpeg_dirs.end());
  }
  for (const auto& d : dirs) {
    std::string candidate = d + "/ffmpeg";
    if (is_regular_following_links(candidate)) return candidate;
  }
  return std::nullopt;
}

std::vector<std::string> ffmpeg_args(const std::string& path, char seek, bool hwaccel) {
  std::vector<std::string> a{"-v", "error", "-nostdin", "-y"};
  if (hwaccel) a.insert(a.end(), {"-hwaccel", "auto"});
  a.insert(a.end(), {"-ss", std::string(1, seek), "-i", path, "-an", "-frames:v", "1", "-vf",
                     "scale='min(256,iw)':-2", "-f", "image2pipe", "-vcodec", "mjpeg", "-"});
  return a;
}

std::optional<Bytes> run_limited(const std::string& program, const std::vector<std::string>& args,
                                 std::chrono::milliseconds limit) {
  env::Command cmd{.program = program, .args = args};
  cmd.timeout = limit;
  cmd.stdout_cap = kMaxChildOutput + 1;
  cmd.discard_stderr = true;
  auto r = env::run(cmd);
  if (!r.ok() || !r->success() || r->out.size() > kMaxChildOutput) return std::nullopt;
  return Bytes(r->out.begin(), r->out.end());
}

bool video_tool_available() { return ffmpeg().has_value() || is_regular_following_links(quicklook_path()); }

std::optional<Bytes> make_with(const std::string& path, std::string_view name, const ThumbnailSettings& settings) {
  if (is_image(name)) {
    // Never follow a link or open a FIFO: only a regular file is read.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (static_cast<uint64_t>(st.st_size) > kDecodeBudget) return std::nullopt;
    auto bytes = read_whole(path, kDecodeBudget);
    if (!bytes) return std::nullopt;
    auto pic = decode_limited(*bytes, extension_of(path));
    if (!pic.ok()) return std::nullopt;
    return encode(*pic);
  }
  if (is_video(name)) {
    if (auto tool = ffmpeg())
      if (auto out = video_via_ffmpeg(*tool, path, settings)) return out;
    return video_via_quicklook(path);
  }
  return std::nullopt;
}

std::optional<Bytes> make_from_bytes(std::span<const uint8_t> bytes, std::string_view name) {
  if (!is_image(name)) return std::nullopt;
  auto pic = decode_limited(bytes);
  if (!pic.ok()) return std::nullopt;
  return encode(*pic);
}

std::optional<Bytes> normalize(std::span<const uint8_t> bytes) {
  if (bytes.size() > kMaxNormalize) return std::nullopt;
  auto pic = decode_limited(bytes);
  if (!pic.ok()) return std::nullopt;
  return encode(*pic);
}

namespace detail {
bool hw_failed() { return g_hw_failed.load(); }
void reset_hw_failed_for_tests() { g_hw_failed.store(false); }
void set_quicklook_path_for_tests(std::string path) {
  std::lock_guard lock(g_ql_mu);
  g_quicklook = std::move(path);
}
void set_ffmpeg_dirs_for_tests(std::vector<std::string> dirs) {
  std::lock_guard lock(g_ql_mu);
  g_ffmpeg_dirs = std::move(dirs);
}
}  // namespace detail

}  // namespace brimlo::thumbs
