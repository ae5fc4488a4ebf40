// The terminal and standard streams as the prompts see them, behind a seam so
// that tests can answer questions without a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/secret.h"

namespace brimlo::cli {

class Console {
 public:
  virtual ~Console() = default;
  virtual bool stdin_is_terminal() const = 0;
  virtual bool stdout_is_terminal() const = 0;
  // Shows `prompt` on the terminal and reads one line with echo off; the line
  // break is not part of the answer.
  virtual Result<SecretString> read_hidden(std::string_view prompt) = 0;
  // One line of standard input, without its line break.
  virtual Result<std::string> read_line() = 0;
  // Standard input to its end, keeping at most `cap` bytes (the rest is read and
  // dropped); the buffer is wiped when dropped.
  virtual Result<SecretBytes> read_all(size_t cap) = 0;
  virtual void err(std::string_view text) = 0;
};

// The console in force: the process's own, unless a test installed another.
Console& console();

class ScopedConsole {
 public:
  explicit ScopedConsole(Console& c);
  ~ScopedConsole();
  ScopedConsole(const ScopedConsole&) = delete;
  ScopedConsole& operator=(const ScopedConsole&) = delete;

 private:
  Console* previous_;
};

}  // namespace brimlo::cli
