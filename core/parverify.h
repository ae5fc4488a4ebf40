// How many readers verify one storage at once: auto, one at a time, or a number.
// `config.json` keeps one per storage name under "verify_parallelism".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"

namespace brimlo {

class Parallelism {
 public:
  enum class Kind { Auto, Sequential, Readers };

  Parallelism() = default;  // auto
  static Parallelism automatic() { return Parallelism(); }
  static Parallelism sequential() { return Parallelism(Kind::Sequential, 1); }
  // 0 and 1 are one reader at a time.
  static Parallelism readers(uint32_t n) { return n < 2 ? sequential() : Parallelism(Kind::Readers, n); }

  // What a user types: "auto" (or nothing), "sequential", "0", "1" or a number of
  // readers with an optional "+"; white space around it is ignored. Refusals read
  // "\"{}\": use auto, sequential or a number of readers".
  static Result<Parallelism> from_str(std::string_view text);

  Kind kind() const { return kind_; }
  uint32_t count() const { return count_; }  // readers; 1 when sequential, 0 when auto

  // "auto", "sequential" or the number of readers.
  json::Value to_json() const;
  // A number (0 and 1: sequential) or a text as `from_str` reads it.
  static Result<Parallelism> from_json(const json::Value& v);

  friend bool operator==(const Parallelism&, const Parallelism&) = default;

 private:
  Parallelism(Kind kind, uint32_t count) : kind_(kind), count_(count) {}
  Kind kind_ = Kind::Auto;
  uint32_t count_ = 0;
};

}  // namespace brimlo
