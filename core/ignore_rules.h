// Ignore rules: which paths of a folder the user asked to leave alone, from the
// ".brimloignore" files inside the folder and from this device's own lines.
//
// Within one rule set the last matching line wins; the local lines come before
// every file; a deeper directory's file comes before its parents'; the first set
// with any match decides, negations included. Patterns come from other people's
// folders, so matching is memoised and finishes in time polynomial in the
// pattern and path lengths, whatever the pattern.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace brimlo::ignore_rules {

inline constexpr std::string_view kIgnoreFile = ".brimloignore";
inline constexpr size_t kMaxLineBytes = 1024;
inline constexpr size_t kMaxFileBytes = 262144;

struct Tok {
  enum class Kind { Lit, Star, Question, Class };
  Kind kind = Kind::Lit;
  char32_t ch = 0;                                     // Lit
  std::vector<std::pair<char32_t, char32_t>> ranges;   // Class, inclusive
  bool negated = false;                                // Class
};

struct Seg {
  enum class Kind { Glob, DoubleStar, TrailingDoubleStar };
  Kind kind = Kind::Glob;
  std::vector<Tok> toks;  // Glob
};

struct Pattern {
  std::string text;        // the line as written, less one final carriage return
  std::vector<Seg> segs;   // never empty
  uint32_t line = 0;       // 1-based
  bool negated = false;    // "!": a match means "not ignored"
  bool dir_only = false;   // trailing "/": judges directories only

  // Empty lines, comments, over-long lines and lines that reduce to nothing give no pattern.
  static std::optional<Pattern> parse(std::string_view line, uint32_t number);
};

struct RuleSet {
  std::vector<Pattern> patterns;

  static RuleSet parse(std::string_view text);
  static RuleSet from_lines(const std::vector<std::string>& lines);
};

struct Verdict {
  bool ignored = false;
  std::optional<std::string> pattern;
  std::optional<std::string> source;
  std::optional<uint32_t> line;
  std::optional<std::string> matched_path;

  friend bool operator==(const Verdict&, const Verdict&) = default;
  json::Value to_json() const;
};

bool match_segs(const std::vector<Seg>& segs, const std::vector<std::string_view>& path);
Verdict verdict(const Pattern& pattern, std::string_view source, std::string_view path);

// The judge of one folder during one operation; one thread at a time.
class Matcher {
 public:
  Matcher(std::optional<std::filesystem::path> root, const std::vector<std::string>& lines);

  // Rules for the root tried before they are saved: the root's file is not read.
  void override_root(std::string_view text);
  // Judges one path (relative, "/" between segments) without its ancestors.
  std::optional<Verdict> decide_one(std::string_view path, bool is_dir);
  // Judges a path and its ancestors: nothing below an ignored directory comes back.
  Verdict explain(std::string_view path, bool is_dir);

 private:
  const RuleSet* rules_for(const std::string& dir);

  RuleSet local_;
  std::optional<std::filesystem::path> root_;
  std::set<std::string> loaded_;
  std::map<std::string, RuleSet> dirs_;
};

// Checks a pattern a user wants to add.
Status check_pattern(std::string_view pattern);
// Edits ignore-file text; the bool says whether anything changed.
std::pair<std::string, bool> add_line(std::string_view text, std::string_view line);
std::pair<std::string, bool> remove_line(std::string_view text, std::string_view line);

}  // namespace brimlo::ignore_rules
