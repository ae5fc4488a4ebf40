// Declarations of a command tree: commands, their arguments and settings, as
// plain data that the parser and the help printer read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brimlo::cli::args {

// What a value must look like and what it becomes.
enum class ValueType : uint8_t {
  Text,       // any valid UTF-8, the empty text included
  Path,       // any non-empty word
  Flag,       // no value; given or not
  TrueFalse,  // exactly "true" or "false"
  BoolWord,   // yes/no, on/off, 1/0 ... in any case
  U8,
  U16,
  U32,
  U64,
  I64,
  Size,       // the platform's unsigned size type
  Decimal,    // a floating-point number
  Word,       // one of the declared words
};

enum class Action : uint8_t { Set, Append, Flag };

struct Arg {
  std::string id;
  std::string long_name;                  // empty for a positional
  char short_name = 0;
  std::vector<std::string> hidden_longs;  // second long names that help never shows
  std::string value_name;
  ValueType type = ValueType::Text;
  Action action = Action::Set;
  bool required = false;
  bool one_or_more = false;               // a positional taking every remaining word
  bool hyphen_values = false;             // the next word is the value even when it starts with '-'
  bool global = false;                    // accepted in the whole subtree
  bool hidden = false;
  std::optional<std::string> default_value;
  std::optional<std::string> env_value;   // an environment fallback, read when the tree is built
  std::vector<std::string> words;         // the accepted words of a Word value
  std::vector<std::string> word_help;     // one text per word, shown by the long help; may be empty
  std::vector<std::string> conflicts;
  std::vector<std::string> requires_ids;
  std::vector<std::string> required_unless;
  std::string help;

  bool positional() const { return long_name.empty() && short_name == 0; }

  // Builders. Long names follow the identifier, `_` written as `-`; value names are
  // the identifier in upper case.
  static Arg option(std::string id, ValueType type = ValueType::Text);
  static Arg flag(std::string id);
  static Arg positional(std::string id, ValueType type = ValueType::Text);

  Arg&& about(std::string text) && { help = std::move(text); return std::move(*this); }
  Arg&& value(std::string name) && { value_name = std::move(name); return std::move(*this); }
  Arg&& short_letter(char c) && { short_name = c; return std::move(*this); }
  Arg&& alias(std::string name) && { hidden_longs.push_back(std::move(name)); return std::move(*this); }
  Arg&& needed() && { required = true; return std::move(*this); }
  Arg&& many() && { one_or_more = true; return std::move(*this); }
  Arg&& append() && { action = Action::Append; return std::move(*this); }
  Arg&& default_to(std::string text) && { default_value = std::move(text); return std::move(*this); }
  Arg&& allowing_hyphen() && { hyphen_values = true; return std::move(*this); }
  Arg&& everywhere() && { global = true; return std::move(*this); }
  Arg&& unlisted() && { hidden = true; return std::move(*this); }
  Arg&& one_of(std::vector<std::string> accepted) && {
    type = ValueType::Word;
    words = std::move(accepted);
    return std::move(*this);
  }
  // A value enumeration: the accepted names in order, each with its help text.
  Arg&& one_of_described(std::vector<std::pair<std::string, std::string>> choices) && {
    type = ValueType::Word;
    words.clear();
    word_help.clear();
    for (auto& [name, text] : choices) {
      words.push_back(std::move(name));
      word_help.push_back(std::move(text));
    }
    return std::move(*this);
  }
  Arg&& conflicts_with(std::string other) && { conflicts.push_back(std::move(other)); return std::move(*this); }
  Arg&& requires_arg(std::string other) && { requires_ids.push_back(std::move(other)); return std::move(*this); }
  Arg&& required_unless_present(std::string other) && {
    required_unless.push_back(std::move(other));
    return std::move(*this);
  }
  // Reads the environment variable now; its value stands in when the argument is absent.
  Arg&& env(const char* name) &&;
};

// Bookkeeping only: names the arguments of one record. Changes nothing in parsing.
struct ArgGroup {
  std::string id;
  std::vector<std::string> members;
};

struct Command {
  std::string name;
  std::string about;
  std::string long_about;       // shown by `--help` in place of `about`
  std::string version;          // gives the command -V/--version when set
  std::vector<Arg> args;
  std::vector<Command> subcommands;
  std::vector<ArgGroup> groups;
  bool subcommand_required = false;
  bool help_when_alone = false;           // given no argument at all, print help (exit 2)
  bool args_exclude_subcommand = false;   // own arguments and a sub-command cannot be combined
  bool subcommand_lifts_requirements = false;
  bool hidden = false;

  explicit Command(std::string n) : name(std::move(n)) {}

  Command&& summary(std::string text) && { about = std::move(text); return std::move(*this); }
  // The whole description, shown by `--help` in place of the summary.
  Command&& details(std::string text) && { long_about = std::move(text); return std::move(*this); }
  Command&& arg(Arg a) && { args.push_back(std::move(a)); return std::move(*this); }
  Command&& sub(Command c) && { subcommands.push_back(std::move(c)); return std::move(*this); }
  // A group named `id` listing every argument declared so far.
  Command&& group(std::string id) &&;
  // A sub-command is required and the command alone prints its help.
  Command&& as_group() && {
    subcommand_required = true;
    help_when_alone = true;
    return std::move(*this);
  }
  Command&& unlisted() && { hidden = true; return std::move(*this); }

  const Command* find_subcommand(std::string_view n) const;
};

}  // namespace brimlo::cli::args
