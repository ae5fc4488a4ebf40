#include "cli/args/parse.h"

#include <algorithm>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "cli/args/values.h"

namespace brimlo::cli::args {

namespace {

Exit refusal_for(const std::vector<const Command*>& chain, std::string_view message) {
  return Exit{2, {}, fmt::format("error: {}\n\nUsage: {}\n\nFor more information, try '--help'.\n", message,
                                 usage_text(chain))};
}

struct Level {
  const Command* cmd;
  Matches* m;
  size_t next_positional = 0;
  size_t words = 0;      // command-line words taken while this command was the innermost
  bool own_args = false; // one of the command's own arguments was given
};

struct Found {
  const Arg* arg = nullptr;
  Level* owner = nullptr;
};

class Parser {
 public:
  Parser(const Command& root, const std::vector<std::string>& argv) : argv_(argv) {
    levels_.push_back(Level{&root, &root_matches_});
  }

  Parsed run();

 private:
  std::vector<const Command*> chain() const {
    std::vector<const Command*> out;
    for (const auto& l : levels_) out.push_back(l.cmd);
    return out;
  }
  Level& top() { return levels_.back(); }

  Exit refuse(std::string_view message) const { return refusal_for(chain(), message); }
  Exit help(bool long_help) const { return Exit{0, help_text(chain(), long_help), {}}; }

  Found find_long(std::string_view name);
  Found find_short(char c);
  std::optional<Exit> store(const Found& f, std::string_view raw);
  std::optional<Exit> store_next(const Found& f);
  std::optional<Exit> long_option(std::string_view token);
  std::optional<Exit> short_cluster(std::string_view token);
  std::optional<Exit> word(std::string_view token, bool after_separator);
  std::optional<Exit> help_subcommand();
  std::optional<Exit> finish(Level& level, bool has_sub);
  std::optional<Exit> fill_absent(Level& level);

  const std::vector<std::string>& argv_;
  size_t i_ = 0;
  uint64_t order_ = 0;
  std::map<const Arg*, uint64_t> first_seen_;
  Matches root_matches_;
  std::vector<Level> levels_;
};

Found Parser::find_long(std::string_view name) {
  for (size_t k = levels_.size(); k-- > 0;) {
    for (const auto& a : levels_[k].cmd->args) {
      if (k + 1 != levels_.size() && !a.global) continue;
      if (a.long_name == name) return {&a, &levels_[k]};
      for (const auto& h : a.hidden_longs)
        if (h == name) return {&a, &levels_[k]};
    }
  }
  return {};
}

Found Parser::find_short(char c) {
  for (size_t k = levels_.size(); k-- > 0;) {
    for (const auto& a : levels_[k].cmd->args) {
      if (k + 1 != levels_.size() && !a.global) continue;
      if (a.short_name == c) return {&a, &levels_[k]};
    }
  }
  return {};
}

std::optional<Exit> Parser::store(const Found& f, std::string_view raw) {
  const Arg& a = *f.arg;
  auto& slot = f.owner->m->args[a.id];
  if (!slot.values.empty() && a.action != Action::Append && !a.one_or_more)
    return refuse(fmt::format("the argument '{}' cannot be used multiple times", arg_display(a)));
  Value value;
  if (a.action == Action::Flag) value = Value{a.type, true};
  else if (auto message = read_value(a, raw, value)) return refuse(*message);
  slot.values.push_back(std::move(value));
  slot.source = Source::CommandLine;
  first_seen_.emplace(&a, order_++);
  if (f.owner == &top()) top().own_args = true;
  return std::nullopt;
}

// "--name", "--name value" or "--name=value".
std::optional<Exit> Parser::long_option(std::string_view token) {
  std::string_view body = token.substr(2);
  std::optional<std::string_view> attached;
  if (auto eq = body.find('='); eq != std::string_view::npos) {
    attached = body.substr(eq + 1);
    body = body.substr(0, eq);
  }
  const Command& cmd = *top().cmd;
  if (body == "help" || (body == "version" && !cmd.version.empty())) {
    if (attached) return refuse(fmt::format("unexpected value '{}' for '--{}' found; no more were expected", *attached, body));
    if (body == "help") return help(true);
    return Exit{0, fmt::format("{} {}\n", cmd.name, cmd.version), {}};
  }
  Found f = find_long(body);
  if (!f.arg) return refuse(fmt::format("unexpected argument '--{}' found", body));
  if (f.arg->action == Action::Flag) {
    if (attached)
      return refuse(fmt::format("unexpected value '{}' for '{}' found; no more were expected", *attached, arg_display(*f.arg)));
    return store(f, {});
  }
  if (attached) return store(f, *attached);
  return store_next(f);
}

// The next word as the option's value, unless it looks like an option itself.
std::optional<Exit> Parser::store_next(const Found& f) {
  if (i_ + 1 < argv_.size()) {
    std::string_view next = argv_[i_ + 1];
    if (f.arg->hyphen_values || !next.starts_with('-') || next == "-") {
      ++i_;
      return store(f, next);
    }
  }
  return refuse(fmt::format("a value is required for '{}' but none was supplied", arg_display(*f.arg)));
}

// "-f", "-fn 20", "-n20", "-n=20".
std::optional<Exit> Parser::short_cluster(std::string_view token) {
  const Command& cmd = *top().cmd;
  for (size_t k = 1; k < token.size(); ++k) {
    char c = token[k];
    if (c == 'h') return help(false);
    if (c == 'V' && !cmd.version.empty()) return Exit{0, fmt::format("{} {}\n", cmd.name, cmd.version), {}};
    Found f = find_short(c);
    if (!f.arg) return refuse(fmt::format("unexpected argument '-{}' found", c));
    if (f.arg->action == Action::Flag) {
      if (k + 1 < token.size() && token[k + 1] == '=')
        return refuse(fmt::format("unexpected value '{}' for '{}' found; no more were expected", token.substr(k + 2),
                                  arg_display(*f.arg)));
      if (auto e = store(f, {})) return e;
      continue;
    }
    std::string_view rest = token.substr(k + 1);
    if (rest.starts_with('=')) rest.remove_prefix(1);
    if (k + 1 < token.size()) return store(f, rest);
    return store_next(f);
  }
  return std::nullopt;
}

// `help [COMMAND]...`: the help of the command reached by the names that follow.
std::optional<Exit> Parser::help_subcommand() {
  for (++i_; i_ < argv_.size(); ++i_) {
    const Command* next = top().cmd->find_subcommand(argv_[i_]);
    if (!next) return refuse(fmt::format("unrecognized subcommand '{}'", argv_[i_]));
    auto& m = top().m->sub.emplace(SubMatch{next->name, std::make_unique<Matches>()});
    levels_.push_back(Level{next, m.matches.get()});
  }
  return help(true);
}

std::optional<Exit> Parser::word(std::string_view token, bool after_separator) {
  Level& level = top();
  const Command& cmd = *level.cmd;
  bool may_be_sub = !after_separator && !cmd.subcommands.empty() && level.next_positional == 0 &&
                    !(cmd.args_exclude_subcommand && level.own_args);
  if (may_be_sub) {
    if (const Command* sub = cmd.find_subcommand(token)) {
      if (auto e = finish(level, true)) return e;
      auto& m = level.m->sub.emplace(SubMatch{sub->name, std::make_unique<Matches>()});
      levels_.push_back(Level{sub, m.matches.get()});
      return std::nullopt;
    }
    if (token == "help") return help_subcommand();
  }
  std::vector<const Arg*> positionals;
  for (const auto& a : cmd.args)
    if (a.positional()) positionals.push_back(&a);
  if (positionals.empty()) {
    if (!cmd.subcommands.empty() && !after_separator) return refuse(fmt::format("unrecognized subcommand '{}'", token));
    return refuse(fmt::format("unexpected argument '{}' found", token));
  }
  if (level.next_positional >= positionals.size()) {
    if (!positionals.back()->one_or_more) return refuse(fmt::format("unexpected argument '{}' found", token));
    level.next_positional = positionals.size() - 1;
  }
  const Arg* a = positionals[level.next_positional];
  if (!a->one_or_more) ++level.next_positional;
  return store(Found{a, &level}, token);
}

std::optional<Exit> Parser::fill_absent(Level& level) {
  for (const auto& a : level.cmd->args) {
    auto& slot = level.m->args[a.id];
    if (!slot.values.empty()) continue;
    std::optional<std::string> text;
    Source source = Source::Default;
    if (a.env_value) {
      text = a.env_value;
      source = Source::Env;
    } else if (a.default_value) {
      text = a.default_value;
    }
    if (text) {
      Value value;
      if (auto message = read_value(a, *text, value)) return refuse(*message);
      slot.values.push_back(std::move(value));
      slot.source = source;
    } else if (a.action == Action::Flag) {
      slot.values.push_back(Value{a.type, false});
      slot.source = Source::Default;
    } else {
      level.m->args.erase(a.id);
    }
  }
  return std::nullopt;
}

// Relations and requirements of one command, once its words are all read.
std::optional<Exit> Parser::finish(Level& level, bool has_sub) {
  const Command& cmd = *level.cmd;
  auto given = [&](std::string_view id) { return level.m->given(id); };
  auto by_id = [&](std::string_view id) -> const Arg* {
    for (const auto& a : cmd.args)
      if (a.id == id) return &a;
    return nullptr;
  };
  const Arg* later = nullptr;
  const Arg* earlier = nullptr;
  for (const auto& a : cmd.args) {
    if (!given(a.id)) continue;
    for (const auto& other_id : a.conflicts) {
      const Arg* b = by_id(other_id);
      if (!b || !given(b->id)) continue;
      bool a_first = first_seen_[&a] < first_seen_[b];
      const Arg* l = a_first ? b : &a;
      if (!later || first_seen_[l] < first_seen_[later]) {
        later = l;
        earlier = a_first ? &a : b;
      }
    }
  }
  if (later)
    return refuse(fmt::format("the argument '{}' cannot be used with '{}'", arg_display(*later), arg_display(*earlier)));

  std::vector<const Arg*> missing;
  auto add_missing = [&](const Arg* a) {
    if (a && std::find(missing.begin(), missing.end(), a) == missing.end()) missing.push_back(a);
  };
  if (!(has_sub && cmd.subcommand_lifts_requirements)) {
    for (const auto& a : cmd.args) {
      if (given(a.id) || a.env_value) continue;
      bool unless_met = false;
      for (const auto& u : a.required_unless) unless_met = unless_met || given(u);
      if ((a.required && !a.env_value) || (!a.required_unless.empty() && !unless_met)) add_missing(&a);
    }
  }
  for (const auto& a : cmd.args)
    if (given(a.id))
      for (const auto& r : a.requires_ids)
        if (!given(r)) add_missing(by_id(r));
  if (!missing.empty()) {
    std::string message = "the following required arguments were not provided:";
    for (const Arg* a : missing) message += "\n  " + arg_display(*a);
    return refuse(message);
  }
  return std::nullopt;
}

Parsed Parser::run() {
  bool after_separator = false;
  for (; i_ < argv_.size(); ++i_) {
    std::string_view token = argv_[i_];
    ++top().words;
    std::optional<Exit> e;
    if (after_separator) e = word(token, true);
    else if (token == "--") after_separator = true;
    else if (token.starts_with("--")) e = long_option(token);
    else if (token.starts_with('-') && token.size() > 1) e = short_cluster(token);
    else e = word(token, false);
    if (e) return std::move(*e);
  }
  Level& last = top();
  if (!last.cmd->subcommands.empty() && last.cmd->subcommand_required) {
    if (last.cmd->help_when_alone && last.words == 0) return Exit{2, {}, help_text(chain(), false)};
    std::string path;
    for (const auto* c : chain()) path += (path.empty() ? "" : " ") + c->name;
    return refuse(fmt::format("'{}' requires a subcommand but one was not provided", path));
  }
  if (auto e = finish(last, false)) return std::move(*e);
  for (auto& level : levels_)
    if (auto e = fill_absent(level)) return std::move(*e);
  return std::move(root_matches_);
}

}  // namespace

Parsed parse(const Command& root, const std::vector<std::string>& argv) { return Parser(root, argv).run(); }

Exit refusal(const Command& root, std::string_view message) { return refusal_for({&root}, message); }

}  // namespace brimlo::cli::args
