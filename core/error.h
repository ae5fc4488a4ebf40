// The one error model of Brimlo.
//
// An `Error` is a value: a chain of context messages, outermost first, each
// optionally tagged with an `ErrorKind`. Operations add context as an error
// travels outwards (`err.context("open {}")`); callers that must react to a
// particular failure ask `err.has(ErrorKind::TooLarge)`, which looks through
// the whole chain. Messages are the system's own texts, exactly.
//
// Printing: "{}" shows the outermost message only; "{:#}" (and `full()`)
// shows the whole chain joined by ": ". The command line prints "error: {:#}".
//
// `Result<T>` carries either a value or an Error; `Status` is Result<void>.
// BRIMLO_TRY(expr) unwraps a Result or returns its error from the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

namespace brimlo {

// Kinds that callers distinguish. Add a kind only where behaviour depends on it.
enum class ErrorKind : uint16_t {
  None = 0,
  Io,                  // an operating-system call failed; `os_error` holds errno
  NotFound,            // the named thing does not exist
  AlreadyExists,
  TooLarge,            // a storage or decoder size limit
  InvalidData,         // bytes that do not decode
  PoolError,
  LowSpace,
  NetworkUnavailable,
  StorageDown,
  Cancelled,
  DeviceRemoved,       // this device was removed from the vault; detail: membership::DeviceRemoved
};

class [[nodiscard]] Error {
 public:
  struct Frame {
    std::string message;
    ErrorKind kind = ErrorKind::None;
    int os_error = 0;
    // A record with the particulars of a typed failure; its type is fixed by `kind`.
    std::shared_ptr<const void> detail;
  };

  explicit Error(std::string message, ErrorKind kind = ErrorKind::None, int os_error = 0) {
    frames_.push_back(Frame{std::move(message), kind, os_error, {}});
  }
  template <typename... Args>
  static Error fmt(fmt::format_string<Args...> f, Args&&... args) {
    return Error(fmt::format(f, std::forward<Args>(args)...));
  }
  // An error from errno, with the platform's text.
  static Error os(int err, std::string_view what = {});

  // Wraps this error in an outer message.
  Error&& context(std::string message, ErrorKind kind = ErrorKind::None) && {
    frames_.insert(frames_.begin(), Frame{std::move(message), kind, 0, {}});
    return std::move(*this);
  }
  Error& context(std::string message, ErrorKind kind = ErrorKind::None) & {
    frames_.insert(frames_.begin(), Frame{std::move(message), kind, 0, {}});
    return *this;
  }

  const std::string& message() const { return frames_.front().message; }
  std::string full() const;
  const std::vector<Frame>& chain() const { return frames_; }
  bool has(ErrorKind kind) const;
  // errno of the first Io frame in the chain, or 0.
  int os_error() const;

  // A typed error: the message and kind of `record`, with the record kept for
  // `find_detail`. T is the one record type that goes with `kind`.
  template <typename T>
  static Error with_detail(std::string message, ErrorKind kind, T record) {
    Error e(std::move(message), kind);
    e.frames_.front().detail = std::make_shared<const T>(std::move(record));
    return e;
  }
  // The record of the first frame of `kind` that carries one, or nullptr.
  template <typename T>
  const T* find_detail(ErrorKind kind) const {
    for (const auto& f : frames_)
      if (f.kind == kind && f.detail) return static_cast<const T*>(f.detail.get());
    return nullptr;
  }

 private:
  std::vector<Frame> frames_;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U&&, T> &&
                                                    !std::is_same_v<std::decay_t<U>, T> &&
                                                    !std::is_same_v<std::decay_t<U>, Error>>>
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  Result&& context(std::string message) && {
    if (!ok()) std::get<1>(v_).context(std::move(message));
    return std::move(*this);
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : err_(std::move(error)), has_err_(true) {}  // NOLINT
  bool ok() const { return !has_err_; }
  explicit operator bool() const { return ok(); }
  void value() const {}
  const Error& error() const& { return err_; }
  Error&& error() && { return std::move(err_); }
  Result&& context(std::string message) && {
    if (has_err_) err_.context(std::move(message));
    return std::move(*this);
  }

 private:
  Error err_{std::string()};
  bool has_err_ = false;
};

using Status = Result<void>;
inline Status ok_status() { return {}; }

}  // namespace brimlo

// Unwraps a Result inside a function that itself returns a Result (or Error).
#define BRIMLO_TRY(expr)                                   \
  ({                                                       \
    auto&& brimlo_try_r_ = (expr);                         \
    if (!brimlo_try_r_.ok()) return std::move(brimlo_try_r_).error(); \
    std::move(brimlo_try_r_).value();                      \
  })

// As BRIMLO_TRY, adding a context message to the error on the way out.
#define BRIMLO_TRY_CTX(expr, ctx)                          \
  ({                                                       \
    auto&& brimlo_try_r_ = (expr);                         \
    if (!brimlo_try_r_.ok()) return std::move(brimlo_try_r_).error().context(ctx); \
    std::move(brimlo_try_r_).value();                      \
  })

template <>
struct fmt::formatter<brimlo::Error> {
  bool alternate = false;
  constexpr auto parse(format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == '#') {
      alternate = true;
      ++it;
    }
    return it;
  }
  template <typename Ctx>
  auto format(const brimlo::Error& e, Ctx& ctx) const {
    return fmt::format_to(ctx.out(), "{}", alternate ? e.full() : e.message());
  }
};
