#include "core/ignore_rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/hex.h"
#include "core/names.h"

namespace brimlo::ignore_rules {
namespace {

// Splits text into lines at "\n", dropping a "\r" just before it; a last line
// without "\n" counts, a final "\n" starts no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    start = nl + 1;
  }
  return out;
}

std::u32string chars_of(std::string_view s) {
  std::u32string out;
  names::for_each_char(s, [&](char32_t c, size_t, size_t) { out.push_back(c); });
  return out;
}

// Reads a class from just after "["; nullopt when no "]" closes it.
std::optional<Tok> read_class(const std::u32string& cs, size_t& i) {
  size_t n = cs.size(), k = i;
  Tok t;
  t.kind = Tok::Kind::Class;
  if (k < n && (cs[k] == U'^' || cs[k] == U'!')) {
    t.negated = true;
    ++k;
  }
  bool first = true;
  while (true) {
    if (k >= n) return std::nullopt;
    if (!first && cs[k] == U']') {
      i = k + 1;
      return t;
    }
    first = false;
    char32_t lo = cs[k];
    if (lo == U'\\' && k + 1 < n) {
      lo = cs[k + 1];
      k += 2;
    } else {
      k += 1;
    }
    char32_t hi = lo;
    if (k + 1 < n && cs[k] == U'-' && cs[k + 1] != U']') {
      hi = cs[k + 1];
      if (hi == U'\\' && k + 2 < n) {
        hi = cs[k + 2];
        k += 3;
      } else {
        k += 2;
      }
    }
    t.ranges.emplace_back(lo, hi);
  }
}

Seg glob(std::string_view piece) {
  std::u32string cs = chars_of(piece);
  Seg seg;
  auto lit = [&](char32_t c) {
    Tok t;
    t.ch = c;
    seg.toks.push_back(std::move(t));
  };
  for (size_t i = 0; i < cs.size();) {
    char32_t c = cs[i];
    if (c == U'*') {
      if (seg.toks.empty() || seg.toks.back().kind != Tok::Kind::Star) seg.toks.push_back(Tok{Tok::Kind::Star});
      ++i;
    } else if (c == U'?') {
      seg.toks.push_back(Tok{Tok::Kind::Question});
      ++i;
    } else if (c == U'\\') {
      lit(i + 1 < cs.size() ? cs[i + 1] : U'\\');
      i += i + 1 < cs.size() ? 2 : 1;
    } else if (c == U'[') {
      size_t k = i + 1;
      if (auto cls = read_class(cs, k)) {
        seg.toks.push_back(std::move(*cls));
        i = k;
      } else {
        lit(U'[');  // unterminated: a literal "[" and the rest read as usual
        ++i;
      }
    } else {
      lit(c);
      ++i;
    }
  }
  return seg;
}

bool tok_matches(const Tok& t, char32_t c) {
  switch (t.kind) {
    case Tok::Kind::Lit: return t.ch == c;
    case Tok::Kind::Question: return true;
    case Tok::Kind::Class: {
      bool in = false;
      for (auto [lo, hi] : t.ranges) in |= lo <= c && c <= hi;
      return in != t.negated;
    }
    case Tok::Kind::Star: return false;
  }
  return false;
}

// One segment against a glob: the most recent star takes one more character on
// each mismatch, so the work is at most tokens times characters.
bool match_glob(const std::vector<Tok>& toks, std::string_view segment) {
  std::u32string cs = chars_of(segment);
  size_t ti = 0, ci = 0, star_t = SIZE_MAX, star_c = 0;
  while (ci < cs.size()) {
    if (ti < toks.size() && toks[ti].kind == Tok::Kind::Star) {
      star_t = ti++;
      star_c = ci;
    } else if (ti < toks.size() && tok_matches(toks[ti], cs[ci])) {
      ++ti;
      ++ci;
    } else if (star_t != SIZE_MAX) {
      ci = ++star_c;
      ti = star_t + 1;
    } else {
      return false;
    }
  }
  while (ti < toks.size() && toks[ti].kind == Tok::Kind::Star) ++ti;
  return ti == toks.size();
}

// Matching with a table of (segment, path position) pairs already known to fail,
// so that many "**" cannot make the search exponential.
class SegMatcher {
 public:
  SegMatcher(const std::vector<Seg>& segs, const std::vector<std::string_view>& path)
      : segs_(segs), path_(path), failed_((segs.size() + 1) * (path.size() + 1), false) {}

  bool run(size_t si, size_t pi) {
    size_t at = si * (path_.size() + 1) + pi;
    if (failed_[at]) return false;
    bool ok = step(si, pi);
    if (!ok) failed_[at] = true;
    return ok;
  }

 private:
  bool step(size_t si, size_t pi) {
    if (si == segs_.size()) return pi == path_.size();
    const Seg& s = segs_[si];
    switch (s.kind) {
      case Seg::Kind::Glob:
        return pi < path_.size() && match_glob(s.toks, path_[pi]) && run(si + 1, pi + 1);
      case Seg::Kind::DoubleStar:
        for (size_t k = pi; k <= path_.size(); ++k)
          if (run(si + 1, k)) return true;
        return false;
      case Seg::Kind::TrailingDoubleStar:
        return pi < path_.size();
    }
    return false;
  }

  const std::vector<Seg>& segs_;
  const std::vector<std::string_view>& path_;
  std::vector<bool> failed_;
};

std::string source_of(const std::string& dir) {
  return dir.empty() ? std::string(kIgnoreFile) : dir + "/" + std::string(kIgnoreFile);
}

// The text of an ignore file: a regular file (not a link), its first 262,144
// bytes, valid UTF-8; anything else counts as empty.
std::string read_ignore_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    out.resize(kMaxFileBytes);
    size_t got = 0;
    while (got < out.size()) {
      ssize_t n = ::read(fd, out.data() + got, out.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // a failed read keeps what came before
      got += static_cast<size_t>(n);
    }
    out.resize(got);
  }
  ::close(fd);
  if (!names::is_utf8(out)) return {};
  return out;
}

}  // namespace

std::optional<Pattern> Pattern::parse(std::string_view line, uint32_t number) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.empty() || line.front() == '#' || line.size() > kMaxLineBytes) return std::nullopt;
  Pattern p;
  p.text = std::string(line);
  p.line = number;

  std::string_view s = line;
  while (s.ends_with(' ')) {
    if (s.size() >= 2 && s[s.size() - 2] == '\\') break;  // an escaped space stays
    s.remove_suffix(1);
  }
  if (s.empty()) return std::nullopt;
  if (s.front() == '!') {
    p.negated = true;
    s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
  }
  if (s.ends_with('/')) {
    if (s == "/") return std::nullopt;
    if (!s.ends_with("\\/")) {
      while (s.ends_with('/') && !s.ends_with("\\/")) s.remove_suffix(1);
      p.dir_only = true;
      if (s.empty()) return std::nullopt;
    }
  }
  bool anchored = s.find('/') != std::string_view::npos;
  while (s.starts_with('/')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;

  for (std::string_view piece : names::components(s)) {
    if (piece.empty()) continue;
    if (piece == "**") {
      if (p.segs.empty() || p.segs.back().kind != Seg::Kind::DoubleStar) p.segs.push_back(Seg{Seg::Kind::DoubleStar});
      continue;
    }
    p.segs.push_back(glob(piece));
  }
  if (p.segs.empty()) return std::nullopt;
  if (p.segs.size() >= 2 && p.segs.back().kind == Seg::Kind::DoubleStar) p.segs.back().kind = Seg::Kind::TrailingDoubleStar;
  if (!anchored && p.segs.front().kind != Seg::Kind::DoubleStar) p.segs.insert(p.segs.begin(), Seg{Seg::Kind::DoubleStar});
  return p;
}

RuleSet RuleSet::parse(std::string_view text) {
  RuleSet set;
  uint32_t number = 0;
  for (std::string_view line : split_lines(text))
    if (auto p = Pattern::parse(line, ++number)) set.patterns.push_back(std::move(*p));
  return set;
}

RuleSet RuleSet::from_lines(const std::vector<std::string>& lines) {
  RuleSet set;
  uint32_t number = 0;
  for (const std::string& line : lines)
    if (auto p = Pattern::parse(line, ++number)) set.patterns.push_back(std::move(*p));
  return set;
}

json::Value Verdict::to_json() const {
  json::Value out = json::Value::object();
  out["ignored"] = ignored;
  if (pattern) out["pattern"] = *pattern;
  if (source) out["source"] = *source;
  if (line) out["line"] = *line;
  if (matched_path) out["matched_path"] = *matched_path;
  return out;
}

bool match_segs(const std::vector<Seg>& segs, const std::vector<std::string_view>& path) {
  return SegMatcher(segs, path).run(0, 0);
}

Verdict verdict(const Pattern& pattern, std::string_view source, std::string_view path) {
  return Verdict{!pattern.negated, pattern.text, std::string(source), pattern.line, std::string(path)};
}

Matcher::Matcher(std::optional<std::filesystem::path> root, const std::vector<std::string>& lines)
    : local_(RuleSet::from_lines(lines)), root_(std::move(root)) {}

void Matcher::override_root(std::string_view text) {
  dirs_[""] = RuleSet::parse(text);
  loaded_.insert("");
}

const RuleSet* Matcher::rules_for(const std::string& dir) {
  // A directory named with an empty, "." or ".." segment is not below the root:
  // judging such a path never reads a file outside the folder.
  bool inside = true;
  if (!dir.empty())
    for (std::string_view seg : names::components(dir)) inside &= !seg.empty() && seg != "." && seg != "..";
  if (loaded_.insert(dir).second && root_ && inside) {
    std::filesystem::path file = names::join(*root_, dir) / kIgnoreFile;
    RuleSet set = RuleSet::parse(read_ignore_file(file));
    if (!set.patterns.empty()) dirs_[dir] = std::move(set);
  }
  auto it = dirs_.find(dir);
  return it == dirs_.end() ? nullptr : &it->second;
}

std::optional<Verdict> Matcher::decide_one(std::string_view path, bool is_dir) {
  std::vector<std::string_view> segs = names::components(path);
  for (auto it = local_.patterns.rbegin(); it != local_.patterns.rend(); ++it) {
    if (it->dir_only && !is_dir) continue;
    if (match_segs(it->segs, segs)) return verdict(*it, "local", path);
  }
  for (size_t k = segs.size(); k-- > 0;) {
    std::string dir;
    for (size_t i = 0; i < k; ++i) {
      if (i) dir.push_back('/');
      dir.append(segs[i]);
    }
    const RuleSet* set = rules_for(dir);
    if (!set) continue;
    std::vector<std::string_view> below(segs.begin() + static_cast<std::ptrdiff_t>(k), segs.end());
    for (auto it = set->patterns.rbegin(); it != set->patterns.rend(); ++it) {
      if (it->dir_only && !is_dir) continue;
      if (match_segs(it->segs, below)) return verdict(*it, source_of(dir), path);
    }
  }
  return std::nullopt;
}

Verdict Matcher::explain(std::string_view path, bool is_dir) {
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  if (path.empty()) return Verdict{};
  std::vector<std::string_view> segs = names::components(path);
  for (size_t i = 1; i < segs.size(); ++i) {
    std::string_view ancestor = path.substr(0, static_cast<size_t>(segs[i - 1].data() + segs[i - 1].size() - path.data()));
    if (auto v = decide_one(ancestor, true); v && v->ignored) return *v;
  }
  return decide_one(path, is_dir).value_or(Verdict{});
}

Status check_pattern(std::string_view pattern) {
  if (hex::trim(pattern).empty()) return Error("an ignore pattern must not be empty");
  if (pattern.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos || pattern.size() > kMaxLineBytes)
    return Error::fmt("an ignore pattern is one line of at most {} bytes", kMaxLineBytes);
  return {};
}

std::pair<std::string, bool> add_line(std::string_view text, std::string_view line) {
  while (line.ends_with('\r') || line.ends_with('\n')) line.remove_suffix(1);
  for (std::string_view l : split_lines(text))
    if (hex::trim_end(l) == line) return {std::string(text), false};
  std::string out(text);
  if (!out.empty() && !out.ends_with('\n')) out.push_back('\n');
  out.append(line);
  out.push_back('\n');
  return {std::move(out), true};
}

std::pair<std::string, bool> remove_line(std::string_view text, std::string_view line) {
  std::string out;
  bool removed = false;
  for (std::string_view l : split_lines(text)) {
    if (hex::trim_end(l) == line) {
      removed = true;
      continue;
    }
    out.append(l);
    out.push_back('\n');
  }
  return {std::move(out), removed};
}

}  // namespace brimlo::ignore_rules
