#include "core/logging/redact.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <shared_mutex>

#include "core/bip39.h"
#include "core/crypto.h"
#include "core/env/random.h"
#include "core/hex.h"
#include "core/json.h"
#include "core/secret.h"

namespace brimlo::logging::redact {
namespace {

constexpr size_t kMaxEntries = 1024;

struct SecretList {
  std::shared_mutex mu;
  std::vector<SecretString> entries;  // longest first; equal lengths in registration order
};
SecretList& secrets() {
  static SecretList list;
  return list;
}

struct KeyHashList {
  std::shared_mutex mu;
  std::vector<crypto::Hash32> hashes;  // registration order
};
KeyHashList& key_hashes() {
  static KeyHashList list;
  return list;
}

// Made on first use, never stored or shown.
const crypto::SecretKey& redaction_key() {
  static const crypto::SecretKey key = crypto::SecretKey::generate();
  return key;
}
crypto::Hash32 hash_key(std::span<const uint8_t> bytes) { return crypto::blake3_keyed(redaction_key().bytes(), bytes); }

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}
bool white_at(std::string_view s, size_t i, size_t& len) { return hex::is_white_space(names::decode_at(s, i, len)); }

size_t char_count(std::string_view s) {
  size_t n = 0;
  names::for_each_char(s, [&](char32_t, size_t, size_t) { ++n; });
  return n;
}

// Each step reads `in` and, when it changes something, writes `out` and answers true.
using Step = bool (*)(std::string_view in, std::string& out);

bool registered_secrets(std::string_view in, std::string& out) {
  SecretList& list = secrets();
  std::shared_lock lock(list.mu);
  bool changed = false;
  std::string work;
  for (const SecretString& s : list.entries) {
    std::string_view cur = changed ? std::string_view(work) : in;
    std::string_view secret = s.view();
    if (cur.find(secret) == std::string_view::npos) continue;
    std::string next;
    size_t pos = 0;
    for (size_t at; (at = cur.find(secret, pos)) != std::string_view::npos; pos = at + secret.size()) {
      next.append(cur.substr(pos, at - pos));
      next.append(kMarker);
    }
    next.append(cur.substr(pos));
    secure_wipe(work.data(), work.size());  // the previous round may still hold a shorter secret
    work = std::move(next);
    changed = true;
  }
  if (changed) out = std::move(work);
  return changed;
}

bool token_char(char c) {
  return ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == '/' || c == ':' || c == '=' || c == '_' ||
         c == '~';
}

bool token_prefixes(std::string_view in, std::string& out) {
  static constexpr std::string_view kPrefixes[] = {"bmk_", "bst1.", "bst2.", "bot1."};
  bool changed = false;
  std::string work;
  for (std::string_view prefix : kPrefixes) {
    std::string_view cur = changed ? std::string_view(work) : in;
    std::string next;
    size_t copied = 0;
    bool hit = false;
    for (size_t at = cur.find(prefix); at != std::string_view::npos; at = cur.find(prefix, at + 1)) {
      if (at > 0 && ascii_alnum(cur[at - 1])) continue;
      size_t body = at + prefix.size();
      if (cur.substr(body).starts_with(kMarker)) continue;
      size_t end = body;
      while (end < cur.size() && token_char(cur[end])) ++end;
      if (end == body) continue;
      next.append(cur.substr(copied, body - copied));
      next.append(kMarker);
      copied = end;
      hit = true;
      at = end - 1;
    }
    if (!hit) continue;
    next.append(cur.substr(copied));
    work = std::move(next);
    changed = true;
  }
  if (changed) out = std::move(work);
  return changed;
}

bool url_userinfo(std::string_view in, std::string& out) {
  auto r = replace_url_userinfo(in, kMarker);
  if (!r) return false;
  out = std::move(*r);
  return true;
}

bool value_end_char(char c) {
  switch (c) {
    case '"': case '&': case '\'': case ')': case ',': case ';': case ']': case '}':
      return true;
    default:
      return false;
  }
}

bool benign_word(std::string_view value) {
  static constexpr std::string_view kWords[] = {
      "a",   "an",   "is",   "no",    "or",    "in",    "of",     "to",     "set",     "the",     "not",       "for",
      "and", "was",  "none", "from",  "wrong", "given", "empty",  "needed", "stored",  "missing", "required",
      "unchanged"};
  std::string v = ascii_lowered(value);
  return std::find(std::begin(kWords), std::end(kWords), v) != std::end(kWords);
}

// The end of a call form's value: the ")" closing the first "(" at `open`, or the end.
size_t call_form_end(std::string_view s, size_t open) {
  int depth = 0;
  bool quoted = false;
  for (size_t k = open; k < s.size(); ++k) {
    char c = s[k];
    if (quoted) {
      if (c == '\\') ++k;
      else if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return k + 1;
    }
  }
  return s.size();
}

bool key_value_pairs(std::string_view in, std::string& out) {
  static constexpr std::string_view kKeys[] = {"passphrase", "password", "secret", "token", "mnemonic", "bearer"};
  std::string low = ascii_lowered(in);
  if (std::none_of(std::begin(kKeys), std::end(kKeys),
                   [&](std::string_view k) { return low.find(k) != std::string::npos; }))
    return false;
  const size_t n = in.size();
  std::vector<Cut> cuts;
  for (std::string_view word : kKeys) {
    for (size_t at = low.find(word); at != std::string::npos; at = low.find(word, at + word.size())) {
      if (at > 0 && ascii_alnum(in[at - 1])) continue;
      size_t i = at + word.size();
      while (i < n && (ascii_alnum(in[i]) || in[i] == '_' || in[i] == '-')) ++i;
      if (i == n) continue;
      if (in[i] == '"') ++i;
      size_t spaces = 0;
      while (i < n && in[i] == ' ') ++i, ++spaces;
      char sep = 0;
      if (i < n && (in[i] == ':' || in[i] == '=')) {
        sep = in[i++];
        while (i < n && in[i] == ' ') ++i;
      } else if (!(word == "bearer" && spaces > 0)) {
        continue;
      }
      if (i >= n || in.substr(i).starts_with(kMarker)) continue;
      size_t start = i, end;
      if (in[i] == '"') {
        start = i + 1;
        end = in.find('"', start);
        if (end == std::string_view::npos) end = n;
      } else {
        size_t j = i;
        if (ascii_alpha(in[i]) || in[i] == '_') {
          j = i + 1;
          while (j < n && (ascii_alnum(in[j]) || in[j] == '_')) ++j;
        }
        if (j > i && j < n && in[j] == '(') {
          end = call_form_end(in, j);
        } else {
          end = i;
          size_t len = 1;
          while (end < n && !value_end_char(in[end]) && !white_at(in, end, len)) end += len;
        }
      }
      if (sep == ':' && benign_word(in.substr(start, end - start))) continue;
      if (end > start) cuts.push_back(Cut{start, end});
    }
  }
  if (cuts.empty()) return false;
  out = apply_cuts(in, std::move(cuts));
  return true;
}

bool hex_keys(std::string_view in, std::string& out) {
  KeyHashList& keys = key_hashes();
  std::shared_lock lock(keys.mu);
  std::vector<Cut> cuts;
  const size_t n = in.size();
  for (size_t i = 0; i < n;) {
    if (!hex_digit(in[i])) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < n && hex_digit(in[i])) ++i;
    size_t len = i - start;
    if (len != 64 && len != 128) continue;
    if (start > 0 && ascii_alnum(in[start - 1])) continue;
    if (i < n && ascii_alnum(in[i])) continue;
    bool after_id = start >= 17 && in[start - 1] == '.' &&
                    std::all_of(in.begin() + static_cast<ptrdiff_t>(start - 17),
                                in.begin() + static_cast<ptrdiff_t>(start - 1), hex_digit);
    bool known = false;
    if (!after_id && !keys.hashes.empty()) {
      auto bytes = hex::decode(in.substr(start, len));
      if (bytes.ok()) {
        crypto::Hash32 h = hash_key(*bytes);
        secure_wipe(bytes->data(), bytes->size());
        known = std::find(keys.hashes.begin(), keys.hashes.end(), h) != keys.hashes.end();
      }
    }
    if (after_id || known) cuts.push_back(Cut{start, i});
  }
  if (cuts.empty()) return false;
  out = apply_cuts(in, std::move(cuts));
  return true;
}

bool strip_char(char c) {
  switch (c) {
    case '"': case '\'': case '(': case ')': case ',': case '.': case ':': case ';': case '[': case ']':
      return true;
    default:
      return false;
  }
}

bool recovery_words(std::string_view in, std::string& out) {
  std::vector<Cut> cuts;
  size_t run = 0, run_start = 0, run_end = 0;
  auto end_run = [&] {
    if (run >= 12) cuts.push_back(Cut{run_start, run_end});
    run = 0;
  };
  const size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    size_t len = 1;
    if (white_at(in, i, len)) {
      i += len;
      continue;
    }
    size_t start = i;
    while (i < n && !white_at(in, i, len)) i += len;
    size_t s = start, e = i;
    while (s < e && strip_char(in[s])) ++s;
    while (e > s && strip_char(in[e - 1])) --e;
    if (s == e) continue;
    std::string_view word = in.substr(s, e - s);
    bool is_word = word.size() >= 3 && std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; }) &&
                   bip39::is_english_word(word);
    if (!is_word) {
      end_run();
      continue;
    }
    if (run == 0) run_start = s;
    run_end = e;
    ++run;
  }
  end_run();
  if (cuts.empty()) return false;
  out = apply_cuts(in, std::move(cuts));
  return true;
}

}  // namespace

void register_secret(std::string_view text) {
  std::string_view t = hex::trim(text);
  if (char_count(t) < 8) return;
  SecretList& list = secrets();
  std::unique_lock lock(list.mu);
  for (const SecretString& s : list.entries)
    if (s.view() == t) return;
  if (list.entries.size() >= kMaxEntries) list.entries.erase(list.entries.begin());
  list.entries.emplace_back(std::string(t));
  std::stable_sort(list.entries.begin(), list.entries.end(),
                   [](const SecretString& a, const SecretString& b) { return a.view().size() > b.view().size(); });
}

void register_key(std::span<const uint8_t> key) {
  if (key.size() != 32 && key.size() != 64) return;
  crypto::Hash32 h = hash_key(key);
  KeyHashList& list = key_hashes();
  std::unique_lock lock(list.mu);
  if (std::find(list.hashes.begin(), list.hashes.end(), h) != list.hashes.end()) return;
  if (list.hashes.size() >= kMaxEntries) list.hashes.erase(list.hashes.begin());
  list.hashes.push_back(h);
}

void clear_for_tests() {
  {
    std::unique_lock lock(secrets().mu);
    secrets().entries.clear();
  }
  std::unique_lock lock(key_hashes().mu);
  key_hashes().hashes.clear();
}

names::CowText scrub(std::string_view text) {
  static constexpr Step kSteps[] = {registered_secrets, token_prefixes, url_userinfo,
                                    key_value_pairs,    hex_keys,       recovery_words};
  std::string cur, next;
  bool changed = false;
  for (Step step : kSteps) {
    if (step(changed ? std::string_view(cur) : text, next)) {
      secure_wipe(cur.data(), cur.size());
      cur = std::move(next);
      next.clear();
      changed = true;
    }
  }
  return changed ? names::CowText::own(std::move(cur)) : names::CowText::borrow(text);
}

std::optional<std::string> replace_url_userinfo(std::string_view text, std::string_view replacement) {
  if (text.find("://") == std::string_view::npos) return std::nullopt;
  std::string out;
  bool changed = false;
  size_t pos = 0;
  for (size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", pos)) {
    size_t auth = at + 3;
    out.append(text.substr(pos, auth - pos));
    size_t end = auth;
    size_t len = 1;
    while (end < text.size() && std::string_view(" \"#'/<>?").find(text[end]) == std::string_view::npos &&
           !white_at(text, end, len))
      end += len;
    std::string_view authority = text.substr(auth, end - auth);
    size_t atsign = authority.rfind('@');
    if (atsign != std::string_view::npos && atsign > 0 && authority.substr(0, atsign) != replacement) {
      out.append(replacement);
      out.append(authority.substr(replacement.empty() ? atsign + 1 : atsign));
      changed = true;
    } else {
      out.append(authority);
    }
    pos = end;
  }
  out.append(text.substr(pos));
  if (!changed) return std::nullopt;
  return out;
}

std::string apply_cuts(std::string_view text, std::vector<Cut> cuts) {
  std::sort(cuts.begin(), cuts.end(),
            [](const Cut& a, const Cut& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (const Cut& c : cuts) {
    if (c.end <= pos) continue;
    size_t from = std::max(c.start, pos);
    out.append(text.substr(pos, from - pos));
    out.append(kMarker);
    pos = c.end;
  }
  out.append(text.substr(pos));
  return out;
}

bool secret_field(std::string_view name) {
  static constexpr std::string_view kParts[] = {"passphrase", "password", "secret", "token",
                                                "mnemonic",   "words",    "private", "bearer"};
  std::string n = ascii_lowered(name);
  for (std::string_view p : kParts)
    if (n.find(p) != std::string::npos) return true;
  if (n == "pin" || n == "vault_key" || n == "master") return true;
  return n.size() > 6 && n.ends_with("key_hex");
}

namespace {
void walk_config(json::Value& v, bool restic) {
  if (v.is_string()) {
    if (auto r = replace_url_userinfo(v.get_ref<const std::string&>(), kMarker)) v = *r;
  } else if (v.is_array()) {
    for (auto& e : v) walk_config(e, restic);
  } else if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string& key = it.key();
      json::Value& member = it.value();
      if ((key == "secret_access_key" || key == "access_key_id") && !member.is_null()) {
        member = std::string(kMarker);
      } else if (restic && (key == "password" || key == "env_file") && !member.is_null()) {
        member = std::string(kMarker);
      } else {
        walk_config(member, restic || key == "restic");
      }
    }
  }
}
}  // namespace

std::string redact_config_json(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed.ok()) return R"({"config": "unreadable; left out of the bundle"})";
  json::Value v = std::move(parsed).value();
  walk_config(v, false);
  try {
    return json::pretty(v);
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

}  // namespace brimlo::logging::redact

namespace brimlo::logging {

names::CowText scrub_body(std::string_view line) {
  size_t bracket = line.find("] ");
  size_t colon = bracket == std::string_view::npos ? bracket : line.find(": ", bracket + 2);
  if (colon == std::string_view::npos) return redact::scrub(line);
  size_t head = colon + 2;
  names::CowText body = redact::scrub(line.substr(head));
  if (body.borrowed()) return names::CowText::borrow(line);
  std::string out(line.substr(0, head));
  out.append(body.view());
  return names::CowText::own(std::move(out));
}

}  // namespace brimlo::logging
