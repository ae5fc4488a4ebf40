// The naming rules of a folder root: whether its file system tells names apart
// by case, found once per root per process, and whether it accepts a name at all.
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "core/env/random.h"
#include "core/names.h"
#include "core/names_local.h"

namespace brimlo::names {
namespace {

enum class Outcome { Sensitive, Insensitive, Undecided };

std::string_view outcome_text(Outcome o) {
  return o == Outcome::Sensitive ? "case-sensitive" : "case-insensitive";
}

// Two spellings of a root are one key when their components are equal:
// repeated separators and "." components make no difference; links are not resolved.
std::string cache_key(const std::filesystem::path& root) {
  const std::string& s = root.native();
  std::string key = !s.empty() && s.front() == '/' ? "/" : "";
  size_t start = 0;
  while (start <= s.size()) {
    size_t slash = s.find('/', start);
    std::string_view c = std::string_view(s).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!c.empty() && c != ".") {
      if (!key.empty() && key.back() != '/') key.push_back('/');
      key.append(c);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return key;
}

// The name with the case of every ASCII letter swapped; nullopt when the name is
// not plain ASCII or holds no letter, so it cannot tell case behaviour.
std::optional<std::string> twin_of(std::string_view name) {
  std::string twin(name);
  bool letter = false;
  for (char& ch : twin) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) return std::nullopt;
    if (c >= 'a' && c <= 'z') {
      ch = static_cast<char>(c - 'a' + 'A');
      letter = true;
    } else if (c >= 'A' && c <= 'Z') {
      ch = static_cast<char>(c - 'A' + 'a');
      letter = true;
    }
  }
  if (!letter) return std::nullopt;
  return twin;
}

// Decides from existing entries of `dir`. `strict`: an entry whose own status
// cannot be read ends the sample undecided (the diagnostic walk's rule).
Outcome sample(env::NamingFs& fs, const std::filesystem::path& dir, size_t max_entries, bool strict) {
  std::vector<std::string> names;
  if (fs.list(dir, names) != 0) return Outcome::Undecided;
  size_t looked = 0;
  for (const std::string& name : names) {
    if (looked++ >= max_entries) break;
    auto twin = twin_of(name);
    if (!twin) continue;
    env::EntryStatus a, b;
    int ea = fs.lstat(dir / name, a);
    if (ea != 0 && strict) return Outcome::Undecided;
    int eb = fs.lstat(dir / *twin, b);
    if (ea == 0 && eb == 0) return a.dev == b.dev && a.ino == b.ino ? Outcome::Insensitive : Outcome::Sensitive;
    if (ea == 0 && eb == ENOENT) return Outcome::Sensitive;
  }
  return Outcome::Undecided;
}

// Writes and removes a file of the system's own when no entry told.
Outcome probe_with_file(env::NamingFs& fs, const std::filesystem::path& root) {
  uint64_t r = env::random_u64();
  std::filesystem::path file = root / fmt::format(".brimlo-case-probe-{:x}", r);
  std::filesystem::path twin = root / fmt::format(".BRIMLO-CASE-PROBE-{:X}", r);
  if (fs.write_empty(file) != 0) return Outcome::Undecided;
  env::EntryStatus st;
  Outcome o = fs.lstat(twin, st) == 0 ? Outcome::Insensitive : Outcome::Sensitive;
  (void)fs.remove(file);
  return o;
}

// Warns about subdirectories below the root's own children whose case behaviour
// differs from the root's: a folder spanning two file systems.
void diagnostic_walk(env::NamingFs& fs, const std::filesystem::path& root, Outcome root_outcome,
                     std::vector<std::string>& warnings) {
  constexpr size_t kMaxDirs = 32, kSampleEntries = 8;
  std::vector<std::filesystem::path> stack{root};
  size_t listed = 0;
  while (!stack.empty() && listed < kMaxDirs) {
    std::filesystem::path dir = std::move(stack.back());
    stack.pop_back();
    ++listed;
    std::vector<std::string> names;
    if (fs.list(dir, names) != 0) continue;
    bool is_root = listed == 1;
    for (const std::string& name : names) {
      std::filesystem::path sub = dir / name;
      env::EntryStatus st;
      if (fs.lstat(sub, st) != 0 || !st.is_dir) continue;
      if (!is_root) {
        Outcome o = sample(fs, sub, kSampleEntries, true);
        if (o != Outcome::Undecided && o != root_outcome)
          warnings.push_back(fmt::format("{} is {} while {} is {}", display(sub.native()), outcome_text(o),
                                         display(root.native()), outcome_text(root_outcome)));
      }
      if (listed < kMaxDirs) stack.push_back(std::move(sub));
    }
  }
}

struct RulesCache {
  std::mutex mu;
  std::map<std::string, LocalRules> by_root;
  std::function<void(const std::string&)> sink;
};

RulesCache& cache() {
  static RulesCache c;
  return c;
}

}  // namespace

void set_warning_sink(std::function<void(const std::string&)> sink) {
  std::lock_guard lock(cache().mu);
  cache().sink = std::move(sink);
}

LocalRules LocalRules::detect(const std::filesystem::path& root, env::NamingFs& fs,
                              std::vector<std::string>& warnings) {
  RulesCache& c = cache();
  std::string key = cache_key(root);
  // The whole detection of a new root runs under the lock, so two threads never
  // probe one root at once or race on the probe file.
  std::lock_guard lock(c.mu);
  if (auto it = c.by_root.find(key); it != c.by_root.end()) return it->second;
  env::EntryStatus st;
  if (fs.stat(root, st) != 0 || !st.is_dir) return LocalRules{};
  Outcome o = sample(fs, root, 64, false);
  if (o == Outcome::Undecided) o = probe_with_file(fs, root);
  if (o == Outcome::Undecided) o = Outcome::Insensitive;
  LocalRules rules{false, o == Outcome::Insensitive};
  c.by_root.emplace(key, rules);
  diagnostic_walk(fs, root, o, warnings);
  return rules;
}

LocalRules LocalRules::detect(const std::filesystem::path& root) {
  std::vector<std::string> warnings;
  LocalRules rules = detect(root, env::real_naming_fs(), warnings);
  if (warnings.empty()) return rules;
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard lock(cache().mu);
    sink = cache().sink;
  }
  for (const std::string& w : warnings) {
    if (sink)
      sink(w);
    else
      std::fprintf(stderr, "warning: %s\n", w.c_str());
  }
  return rules;
}

bool default_probe(env::NamingFs& fs, const std::filesystem::path& path) {
  auto refusal = [](int err) { return err == EINVAL || err == ENOENT; };
  if (path.has_parent_path()) {
    if (int err = fs.create_dirs(path.parent_path(), 0777)) return refusal(err);
  }
  int err = fs.create_new(path, 0666);
  if (err == 0) {
    (void)fs.remove(path);
    return false;
  }
  if (err == EEXIST) return false;
  return refusal(err);
}

bool default_probe(const std::filesystem::path&, const std::filesystem::path& path) {
  return default_probe(env::real_naming_fs(), path);
}

}  // namespace brimlo::names
