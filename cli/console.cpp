#include "cli/console.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace brimlo::cli {
namespace {

// Reads one line from `fd` byte by byte (nothing beyond the line is consumed);
// end of input ends the line. Every byte lands in the wiped buffer only.
Result<SecretString> read_line_fd(int fd) {
  SecretBytes buf;
  for (;;) {
    uint8_t c = 0;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::os(errno);
    }
    if (n == 0 || c == '\n') break;
    buf.append({&c, 1});
  }
  size_t len = buf.size();
  if (len > 0 && buf.data()[len - 1] == '\r') --len;
  return SecretString(std::string(reinterpret_cast<const char*>(buf.data()), len));
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

class ProcessConsole final : public Console {
 public:
  bool stdin_is_terminal() const override { return ::isatty(STDIN_FILENO) == 1; }
  bool stdout_is_terminal() const override { return ::isatty(STDOUT_FILENO) == 1; }

  Result<SecretString> read_hidden(std::string_view prompt) override {
    // The controlling terminal when there is one, so a redirected standard
    // error still shows the prompt; else standard input and standard error.
    int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    int in = tty >= 0 ? tty : STDIN_FILENO;
    int out = tty >= 0 ? tty : STDERR_FILENO;
    // Echo goes off before the prompt shows, so nothing typed after it is echoed.
    termios old{};
    bool restore = ::tcgetattr(in, &old) == 0;
    if (restore) {
      termios quiet = old;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      quiet.c_lflag |= ECHONL;
      ::tcsetattr(in, TCSANOW, &quiet);
    }
    write_all(out, prompt);
    auto line = read_line_fd(in);
    if (restore) ::tcsetattr(in, TCSANOW, &old);
    if (tty >= 0) ::close(tty);
    return line;
  }

  Result<std::string> read_line() override {
    auto line = BRIMLO_TRY(read_line_fd(STDIN_FILENO));
    return std::string(line.view());
  }

  Result<SecretBytes> read_all(size_t cap) override {
    SecretBytes buf;
    uint8_t chunk[4096];
    for (;;) {
      ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        secure_wipe(chunk, sizeof chunk);
        return Error::os(errno);
      }
      if (n == 0) break;
      size_t keep = std::min(static_cast<size_t>(n), cap - std::min(cap, buf.size()));
      buf.append({chunk, keep});
    }
    secure_wipe(chunk, sizeof chunk);
    return buf;
  }

  void err(std::string_view text) override { write_all(STDERR_FILENO, text); }
};

ProcessConsole g_process;
Console* g_console = &g_process;

}  // namespace

Console& console() { return *g_console; }

ScopedConsole::ScopedConsole(Console& c) : previous_(g_console) { g_console = &c; }
ScopedConsole::~ScopedConsole() { g_console = previous_; }

}  // namespace brimlo::cli
