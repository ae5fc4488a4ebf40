#include "core/logging/logger.h"

#include <pthread.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <shared_mutex>

#include "core/hex.h"
#include "core/logging/files.h"
#include "core/logging/redact.h"
#include "core/logging/setup.h"
#include "core/names.h"
#include "core/util.h"

namespace brimlo::logging {
namespace {

constexpr std::string_view kUnknownLevel = "unknown log level `{}` (use error, warn, info, debug or trace)";

struct ConfigSlot {
  std::shared_mutex mu;
  std::shared_ptr<const Config> config;
};
ConfigSlot& config_slot() {
  static ConfigSlot slot;
  return slot;
}

bool passes(Level level, Level filter) { return static_cast<uint8_t>(level) <= static_cast<uint8_t>(filter); }

bool own_target(std::string_view target) {
  return target.starts_with("brimlo") || target == "panic" || target == "app";
}

bool is_main_thread() {
#if defined(__linux__)
  return ::syscall(SYS_gettid) == ::getpid();
#elif defined(__APPLE__)
  return pthread_main_np() != 0;
#else
  return false;
#endif
}

bool blank(std::string_view s) { return hex::trim(s).empty(); }

// U+0000..U+001F and U+007F..U+009F.
bool control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

void append_value(std::string& out, std::string_view v) {
  bool bare = !v.empty();
  bool has_control = false;
  names::for_each_char(v, [&](char32_t c, size_t, size_t) {
    if (control(c)) has_control = true;
    if (hex::is_white_space(c) || c == U'"' || c == U'=' || c == U'\\' || control(c)) bare = false;
  });
  if (!bare && !has_control && v.size() >= 2 &&
      ((v.front() == '[' && v.back() == ']') || (v.front() == '{' && v.back() == '}')))
    bare = true;
  if (bare) {
    out.append(v);
    return;
  }
  out.push_back('"');
  names::for_each_char(v, [&](char32_t c, size_t i, size_t len) {
    switch (c) {
      case U'\t': out += "\\t"; return;
      case U'\n': out += "\\n"; return;
      case U'\r': out += "\\r"; return;
      case U'"': out += "\\\""; return;
      case U'\\': out += "\\\\"; return;
      default: break;
    }
    if (control(c) && !(len == 1 && c >= 0x80)) out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
    else out.append(v.substr(i, len));
  });
  out.push_back('"');
}

// Line breaks become a line feed and four spaces; trailing white space goes.
void append_message(std::string& out, std::string_view m) {
  if (m.find_first_of("\r\n") == std::string_view::npos) {
    out.append(m);
    return;
  }
  std::string t;
  t.reserve(m.size() + 16);
  for (size_t i = 0; i < m.size(); ++i) {
    char c = m[i];
    if (c == '\r') {
      if (i + 1 < m.size() && m[i + 1] == '\n') ++i;
      c = '\n';
    }
    if (c == '\n') t += "\n    ";
    else t.push_back(c);
  }
  out.append(hex::trim_end(t));
}

}  // namespace

std::optional<Level> parse_level(std::string_view word) {
  std::string w(hex::trim(word));
  for (char& c : w)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (w == "off" || w == "none") return Level::Off;
  if (w == "error") return Level::Error;
  if (w == "warn" || w == "warning") return Level::Warn;
  if (w == "info") return Level::Info;
  if (w == "debug") return Level::Debug;
  if (w == "trace" || w == "all") return Level::Trace;
  return std::nullopt;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: break;
  }
  return "OFF";
}

Result<Filter> Filter::parse(std::string_view text) {
  Filter f;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view piece = hex::trim(text.substr(pos, comma - pos));
    pos = comma + 1;
    if (piece.empty()) continue;
    if (size_t eq = piece.find('='); eq != std::string_view::npos) {
      std::string_view word = piece.substr(eq + 1);
      auto level = parse_level(word);
      if (!level) return Error(fmt::format(fmt::runtime(kUnknownLevel), word));
      f.directives.emplace_back(std::string(hex::trim(piece.substr(0, eq))), *level);
    } else {
      auto level = parse_level(piece);
      if (!level) return Error(fmt::format(fmt::runtime(kUnknownLevel), piece));
      f.default_level = *level;
      f.other = std::min(*level, Level::Warn);
    }
  }
  std::stable_sort(f.directives.begin(), f.directives.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  return f;
}

Level Filter::level_for(std::string_view target) const {
  for (const auto& [name, level] : directives) {
    if (target == name) return level;
    if (target.size() >= name.size() + 2 && target.starts_with(name) && target.substr(name.size(), 2) == "::")
      return level;
  }
  return own_target(target) ? default_level : other;
}

Level Filter::most_verbose() const {
  Level most = std::max(default_level, other);
  for (const auto& d : directives) most = std::max(most, d.second);
  return most;
}

std::string_view source_name(LevelSource source) {
  switch (source) {
    case LevelSource::Flag: return "flag";
    case LevelSource::Env: return "env";
    case LevelSource::Config: return "config";
    case LevelSource::Default: break;
  }
  return "default";
}

std::shared_ptr<const Config> current_config() {
  ConfigSlot& slot = config_slot();
  std::shared_lock lock(slot.mu);
  return slot.config;
}

void replace_config(std::shared_ptr<const Config> config) {
  ConfigSlot& slot = config_slot();
  std::shared_ptr<const Config> old;
  {
    std::unique_lock lock(slot.mu);
    old = std::exchange(slot.config, std::move(config));
  }
  // `old` is released outside the lock, or later by its last reader.
}

std::optional<std::string> config_level(const std::filesystem::path& home) {
  std::ifstream in(home / "config.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto v = json::parse(text);
  if (!v.ok() || !v->is_object()) return std::nullopt;
  auto it = v->find("log_level");
  if (it == v->end() || !it->is_string()) return std::nullopt;
  std::string_view s = hex::trim(it->get_ref<const std::string&>());
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

ResolvedLevel resolve_level(std::optional<std::string_view> option, const std::optional<std::filesystem::path>& home) {
  if (option && !blank(*option)) return {std::string(hex::trim(*option)), LevelSource::Flag};
  if (const char* env = std::getenv("BRIMLO_LOG"); env && names::is_utf8(env) && !blank(env))
    return {std::string(hex::trim(env)), LevelSource::Env};
  if (home)
    if (auto text = config_level(*home)) return {std::move(*text), LevelSource::Config};
  return {"debug", LevelSource::Default};
}

std::string rfc3339_millis(env::WallTime t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  if (ns < 0) ns = 0;
  int64_t secs = ns / 1'000'000'000;
  int64_t millis = (ns % 1'000'000'000) / 1'000'000;
  int64_t day_secs = secs % 86400;
  util::CivilDate date = util::civil_from_days(secs / 86400);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", date.year, date.month, date.day, day_secs / 3600,
                     day_secs / 60 % 60, day_secs % 60, millis);
}

std::string thread_label() {
  thread_local const std::string label = [] {
    const std::string& name = log::detail::thread_name();
    if (!name.empty()) {
      std::string out;
      names::for_each_char(name, [&](char32_t c, size_t i, size_t len) {
        if (hex::is_white_space(c)) out.push_back('_');
        else out.append(name, i, len);
      });
      return out;
    }
    if (is_main_thread()) return std::string("main");
    static std::atomic<uint64_t> next{1};
    return fmt::format("t{}", next.fetch_add(1));
  }();
  return label;
}

void Fields::visit_pair(std::string_view key, const log::Kv& value) {
  out_.push_back(' ');
  out_.append(key);
  out_.push_back('=');
  if (redact::secret_field(key)) {
    out_.append(redact::kMarker);
    return;
  }
  std::string text;
  try {
    value.render(value.value, text);
  } catch (...) {
    return;  // a value that cannot be shown ends the fields; what was written stays
  }
  append_value(out_, text);
}

std::string format_line(std::string_view component, Level level, std::string_view target, std::string_view message,
                        std::span<const log::Kv> fields) {
  std::string line;
  line.reserve(160);
  line += rfc3339_millis(env::clock().wall());
  line += fmt::format(" {:<5} {}[{}/{}] {}: ", level_name(level), component, ::getpid(), thread_label(), target);
  append_message(line, message);
  Fields visitor(line);
  for (const log::Kv& kv : fields) visitor.visit_pair(kv.key, kv);
  line.push_back('\n');
  return line;
}

json::Value summarize(const json::Value& v) {
  auto empty = [](const json::Value& x) {
    return x.is_null() || (x.is_boolean() && !x.get<bool>()) || (x.is_number() && x.get<double>() == 0.0) ||
           (x.is_string() && x.get_ref<const std::string&>().empty()) || ((x.is_array() || x.is_object()) && x.empty());
  };
  if (v.is_array()) {
    if (v.size() <= 8) {
      json::Value out = json::Value::array();
      for (const auto& e : v) out.push_back(summarize(e));
      return out;
    }
    json::Value first = json::Value::array();
    for (size_t i = 0; i < 5; ++i) first.push_back(summarize(v[i]));
    json::Value out = json::Value::object();
    out["first"] = std::move(first);
    out["len"] = static_cast<uint64_t>(v.size());
    return out;
  }
  if (v.is_object()) {
    std::vector<std::pair<std::string_view, const json::Value*>> members;
    for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(it.key(), &it.value());
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    json::Value out = json::Value::object();
    for (const auto& [key, value] : members) {
      if (empty(*value)) continue;
      out[std::string(key)] = redact::secret_field(key) ? json::Value(std::string(redact::kMarker)) : summarize(*value);
    }
    return out;
  }
  return v;
}

uint64_t Timer::ms() const {
  auto d = env::clock().now() - start_;
  if (d.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

bool Logger::enabled(Level level, std::string_view target) const {
  auto config = current_config();
  return config && passes(level, config->filter.level_for(target));
}

void Logger::log(const log::Record& record) {
  auto config = current_config();
  if (!config || !passes(record.level, config->filter.level_for(record.target))) return;
  std::string message;
  try {
    record.message(message);
  } catch (...) {
    message = "(message could not be formatted)";
  }
  std::string line = format_line(config->name, record.level, record.target, message, record.fields);
  names::CowText body = scrub_body(line);
  if (config->echo && passes(record.level, *config->echo)) {
    std::string_view b = body.view();
    (void)!::write(STDERR_FILENO, b.data(), b.size());
  }
  accept_line(body.view(), record.level, false);
}

void Logger::flush() { logging::flush(); }

Logger& logger() {
  static Logger instance;
  return instance;
}

}  // namespace brimlo::logging
