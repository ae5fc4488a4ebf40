// A console for tests of prompts: a terminal or not, scripted answers, and
// what was written to standard error.
#pragma once

#include <deque>
#include <string>

#include "cli/console.h"

namespace brimlo::testing {

class FakeConsole final : public cli::Console {
 public:
  bool terminal = false;       // standard input (and output) a terminal
  std::deque<std::string> answers;  // lines typed, in order
  std::string piped;           // standard input when it is not a terminal
  std::string err_text;
  std::vector<std::string> prompts;  // hidden prompts shown

  bool stdin_is_terminal() const override { return terminal; }
  bool stdout_is_terminal() const override { return terminal; }
  Result<SecretString> read_hidden(std::string_view prompt) override {
    prompts.emplace_back(prompt);
    auto line = BRIMLO_TRY(read_line());
    return SecretString(std::move(line));
  }
  Result<std::string> read_line() override {
    if (answers.empty()) return Error("end of input");
    std::string a = std::move(answers.front());
    answers.pop_front();
    return a;
  }
  Result<SecretBytes> read_all(size_t cap) override {
    std::string_view kept = std::string_view(piped).substr(0, cap);
    return SecretBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kept.data()), kept.size()));
  }
  void err(std::string_view text) override { err_text += text; }
};

// Installs a fake console for the life of the object.
struct ScopedFakeConsole {
  FakeConsole fake;
  cli::ScopedConsole scope{fake};
};

}  // namespace brimlo::testing
