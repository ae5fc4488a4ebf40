// A value or a refusal. Refusals of stored data (`Junk`, `Refused`) are values
// in their own right, not errors of the operation that met them.
#pragma once

#include <utility>
#include <variant>

namespace brimlo::record {

template <typename T, typename E>
class [[nodiscard]] Either {
 public:
  Either(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Either(E refusal) : v_(std::in_place_index<1>, std::move(refusal)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const E& refusal() const& { return std::get<1>(v_); }
  E&& refusal() && { return std::get<1>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, E> v_;
};

}  // namespace brimlo::record
