#include "cli/prompts.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "cli/console.h"
#include "core/env/files.h"
#include "core/hex.h"
#include "core/json.h"
#include "core/logging/redact.h"
#include "core/recovery_words.h"

namespace brimlo::cli {
namespace {

constexpr size_t kPipeCap = 64 * 1024;
constexpr size_t kSharesCap = 256 * 1024;

std::string_view as_text(const SecretBytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

Result<SecretBytes> read_file(const std::filesystem::path& path) {
  auto text = env::read_file(path);
  if (!text) return std::move(text).error().context(fmt::format("read {}", path.string()));
  SecretBytes buf(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text->data()), text->size()));
  secure_wipe(text->data(), text->capacity());
  return buf;
}

// The trimmed text, registered for redaction, in a fresh secret; empty fails.
Result<SecretString> accept(std::string_view text) {
  std::string_view t = hex::trim(text);
  if (t.empty()) return Error("the secret is empty");
  logging::redact::register_secret(t);
  return SecretString(std::string(t));
}

bool is_yes(std::string_view answer) {
  std::string_view a = hex::trim(answer);
  return a == "y" || a == "Y" || a == "yes" || a == "Yes";
}

Result<bool> ask(std::string_view question) {
  console().err(fmt::format("{} [y/N] ", question));
  std::string line = BRIMLO_TRY(console().read_line());
  if (!json::valid_utf8(line)) return Error("the answer is not valid text");
  return is_yes(line);
}

std::string escape(std::string_view text, bool keep_slash) {
  std::string out;
  for (unsigned char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_' || c == '~' || (keep_slash && c == '/');
    if (plain) out.push_back(static_cast<char>(c));
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

}  // namespace

Result<SecretString> secret_input(const std::optional<std::filesystem::path>& file, const char* env_name,
                                  std::string_view prompt, bool pipe_ok) {
  if (file) {
    SecretBytes buf = BRIMLO_TRY(read_file(*file));
    return accept(as_text(buf));
  }
  if (const char* v = std::getenv(env_name); v != nullptr && json::valid_utf8(v) && !hex::trim(v).empty())
    return accept(v);
  Console& c = console();
  if (pipe_ok && !c.stdin_is_terminal()) {
    SecretBytes buf = BRIMLO_TRY_CTX(c.read_all(kPipeCap), "read standard input");
    return accept(as_text(buf));
  }
  if (c.stdin_is_terminal()) {
    SecretString answer = BRIMLO_TRY_CTX(c.read_hidden(prompt), "read the secret");
    return accept(answer.view());
  }
  return Error::fmt("no secret given: set {}, or pass a file, or run from a terminal to be asked", env_name);
}

Result<std::vector<SecretString>> secret_lines(const std::vector<std::filesystem::path>& files) {
  SecretBytes buf;
  auto add = [&buf](std::string_view text) {
    buf.append({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    buf.append({reinterpret_cast<const uint8_t*>("\n"), 1});
  };
  Console& c = console();
  if (!files.empty()) {
    for (const auto& f : files) {
      SecretBytes one = BRIMLO_TRY(read_file(f));
      add(as_text(one));
    }
  } else if (c.stdin_is_terminal()) {
    for (;;) {
      SecretString answer =
          BRIMLO_TRY_CTX(c.read_hidden("Share (<index>: <24 words>), an empty line when done: "), "read a share");
      if (hex::trim(answer.view()).empty()) break;
      add(answer.view());
    }
  } else {
    buf = BRIMLO_TRY_CTX(c.read_all(kSharesCap), "read standard input");
  }
  std::vector<SecretString> lines;
  std::string_view rest = as_text(buf);
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = hex::trim(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.empty()) continue;
    logging::redact::register_secret(line);
    lines.emplace_back(std::string(line));
  }
  return lines;
}

Result<bool> confirm(std::string_view question) {
  if (!console().stdin_is_terminal()) return false;
  return ask(question);
}

Result<bool> ask_stdin() { return ask("Do the six words match?"); }

Result<SecretString> vault_key_from_text(std::string_view text) {
  std::string_view t = hex::trim(text);
  bool all_hex = t.size() == 64 && std::all_of(t.begin(), t.end(), [](char c) {
                   return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                 });
  if (all_hex) {
    std::string lower(t);
    for (char& c : lower)
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return SecretString(std::move(lower));
  }
  auto key = recovery::key_from_words(t);
  if (!key) return std::move(key).error().context("this is neither 64 hex digits nor 24 recovery words");
  return std::move(key).value();
}

std::string url_escape(std::string_view text) { return escape(text, false); }
std::string urlencode(std::string_view text) { return escape(text, true); }

}  // namespace brimlo::cli
