#include "cli/cases/secret_out.h"

#include <cstdio>

namespace brimlo::cli::cases {

void write_out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace brimlo::cli::cases
