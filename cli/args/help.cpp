// Help and usage texts of a declared command.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli/args/parse.h"

namespace brimlo::cli::args {

namespace {

// The command's own arguments, then the global ones of its ancestors.
std::vector<const Arg*> visible_args(const std::vector<const Command*>& chain) {
  std::vector<const Arg*> out;
  for (const auto& a : chain.back()->args)
    if (!a.hidden) out.push_back(&a);
  for (size_t k = chain.size() - 1; k-- > 0;)
    for (const auto& a : chain[k]->args)
      if (a.global && !a.hidden) out.push_back(&a);
  return out;
}

std::string value_part(const Arg& a) {
  if (a.action == Action::Flag) return {};
  return fmt::format(" <{}>", a.value_name);
}

std::string positional_usage(const Arg& a) {
  std::string name = a.required ? "<" + a.value_name + ">" : "[" + a.value_name + "]";
  return a.one_or_more ? name + "..." : name;
}

std::string option_spec(const Arg& a) {
  std::string head = a.short_name ? fmt::format("-{}, ", a.short_name) : "    ";
  if (a.long_name.empty()) return fmt::format("-{}{}", a.short_name, value_part(a));
  return fmt::format("{}--{}{}", head, a.long_name, value_part(a));
}

// The long help lists described words one a line with their texts; the short
// help, and words without texts, stay on the argument's line.
bool lists_described_words(const Arg& a, bool long_help) {
  return long_help && a.type == ValueType::Word && !a.word_help.empty();
}

std::string decorations(const Arg& a, bool long_help) {
  std::string out = a.help;
  auto add = [&](const std::string& part) { out += out.empty() ? part : " " + part; };
  if (a.default_value && a.action != Action::Flag) add(fmt::format("[default: {}]", *a.default_value));
  if (lists_described_words(a, long_help)) {
    out += out.empty() ? "Possible values:" : "\nPossible values:";
    for (size_t k = 0; k < a.words.size(); ++k)
      out += fmt::format("\n- {}{}", a.words[k], k < a.word_help.size() ? ": " + a.word_help[k] : "");
  } else if (a.type == ValueType::Word) {
    add(fmt::format("[possible values: {}]", fmt::join(a.words, ", ")));
  }
  if (a.type == ValueType::TrueFalse || a.type == ValueType::BoolWord) add("[possible values: true, false]");
  return out;
}

// Whether `--help` shows more than `-h`.
bool long_help_differs(const std::vector<const Command*>& chain) {
  if (!chain.back()->long_about.empty()) return true;
  for (const Arg* a : visible_args(chain))
    if (lists_described_words(*a, true)) return true;
  return false;
}

void section(std::string& out, std::string_view heading, const std::vector<std::pair<std::string, std::string>>& rows) {
  if (rows.empty()) return;
  size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.first.size());
  out += fmt::format("\n{}:\n", heading);
  for (const auto& [spec, text] : rows) {
    if (text.empty()) {
      out += fmt::format("  {}\n", spec);
      continue;
    }
    // Later lines of a text stand under its first.
    std::string indented = text;
    std::string pad = "\n" + std::string(width + 4, ' ');
    for (size_t at = indented.find('\n'); at != std::string::npos; at = indented.find('\n', at + pad.size()))
      indented.replace(at, 1, pad);
    out += fmt::format("  {:<{}}  {}\n", spec, width, indented);
  }
}

}  // namespace

std::string arg_display(const Arg& a) {
  if (a.positional()) return fmt::format("<{}>{}", a.value_name, a.one_or_more ? "..." : "");
  std::string name = a.long_name.empty() ? fmt::format("-{}", a.short_name) : "--" + a.long_name;
  return name + value_part(a);
}

std::string usage_text(const std::vector<const Command*>& chain) {
  std::string out;
  for (const auto* c : chain) out += (out.empty() ? "" : " ") + c->name;
  const Command& cmd = *chain.back();
  bool optional_options = false;
  std::string required;
  for (const Arg* a : visible_args(chain)) {
    if (a->positional()) continue;
    if (a->required) required += " " + arg_display(*a);
    else optional_options = true;
  }
  if (optional_options) out += " [OPTIONS]";
  out += required;
  for (const auto& a : cmd.args)
    if (a.positional() && !a.hidden) out += " " + positional_usage(a);
  if (!cmd.subcommands.empty()) out += cmd.subcommand_required ? " <COMMAND>" : " [COMMAND]";
  return out;
}

std::string help_text(const std::vector<const Command*>& chain, bool long_help) {
  const Command& cmd = *chain.back();
  std::string out;
  const std::string& about = long_help && !cmd.long_about.empty() ? cmd.long_about : cmd.about;
  if (!about.empty()) out += about + "\n\n";
  out += fmt::format("Usage: {}\n", usage_text(chain));

  std::vector<std::pair<std::string, std::string>> commands;
  for (const auto& c : cmd.subcommands)
    if (!c.hidden) commands.emplace_back(c.name, c.about);
  if (!commands.empty()) commands.emplace_back("help", "Print this message or the help of the given subcommand(s)");
  section(out, "Commands", commands);

  std::vector<std::pair<std::string, std::string>> positionals, options;
  for (const Arg* a : visible_args(chain)) {
    if (a->positional()) positionals.emplace_back(positional_usage(*a), decorations(*a, long_help));
    else options.emplace_back(option_spec(*a), decorations(*a, long_help));
  }
  const char* help_line = "Print help";
  if (long_help_differs(chain))
    help_line = long_help ? "Print help (see a summary with '-h')" : "Print help (see more with '--help')";
  options.emplace_back("-h, --help", help_line);
  if (!cmd.version.empty()) options.emplace_back("-V, --version", "Print version");
  section(out, "Arguments", positionals);
  section(out, "Options", options);
  return out;
}

}  // namespace brimlo::cli::args
