#include "cli/args/matches.h"

#include <fmt/format.h>

#include "core/logging/setup.h"

namespace brimlo::cli::args {

namespace {

std::string_view type_name(ValueType t) {
  switch (t) {
    case ValueType::Text: return "text";
    case ValueType::Path: return "path";
    case ValueType::Flag:
    case ValueType::TrueFalse:
    case ValueType::BoolWord: return "bool";
    case ValueType::U8: return "u8";
    case ValueType::U16: return "u16";
    case ValueType::U32: return "u32";
    case ValueType::U64: return "u64";
    case ValueType::I64: return "i64";
    case ValueType::Size: return "usize";
    case ValueType::Decimal: return "f64";
    case ValueType::Word: return "word";
  }
  return "?";
}

}  // namespace

void type_mismatch(std::string_view id, ValueType declared, std::string_view wanted) {
  logging::panic(fmt::format("Mismatch between definition and access of `{}`. Could not downcast to {}, need to downcast to {}",
                             id, wanted, type_name(declared)));
}

bool Matches::given(std::string_view id) const {
  auto it = args.find(id);
  return it != args.end() && it->second.source == Source::CommandLine && !it->second.values.empty();
}

std::optional<SubMatch> Matches::take_subcommand() {
  auto out = std::move(sub);
  sub.reset();
  return out;
}

std::vector<Value> Matches::take(std::string_view id) {
  auto it = args.find(id);
  if (it == args.end()) return {};
  auto values = std::move(it->second.values);
  args.erase(it);
  return values;
}

Error missing_subcommand() { return Error("a subcommand is required but one was not provided"); }

Error unrecognized_subcommand(std::string_view name) {
  return Error(fmt::format("the subcommand '{}' wasn't recognized", name));
}

Error missing_argument(std::string_view id) {
  return Error(fmt::format("the following required argument was not provided: {}", id));
}

}  // namespace brimlo::cli::args
