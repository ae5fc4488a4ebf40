#include "cli/print.h"

namespace brimlo::cli::detail {

Result<std::string> pretty_text(const json::Value& v) {
  try {
    return json::pretty(v);
  } catch (const json::Value::exception& e) {
    return Error(e.what());
  }
}

}  // namespace brimlo::cli::detail
