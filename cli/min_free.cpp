#include "cli/min_free.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "core/engine/folder_mounts.h"

namespace brimlo::cli {
namespace {

bool blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

Result<std::optional<MinFree>> min_free_arg(std::string_view text) {
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lowered.empty() || lowered == "default") return std::optional<MinFree>();
  return std::optional<MinFree>(BRIMLO_TRY(MinFree::parse(text)));
}

std::string min_free_text(const std::optional<MinFree>& value) {
  if (value) return value->describe();
  return fmt::format("{} (the default)", engine::default_min_free().describe());
}

}  // namespace brimlo::cli
