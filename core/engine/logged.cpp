#include "core/engine/logged.h"

namespace brimlo::engine {

std::string summary_text(const json::Value& summary) {
  constexpr size_t kMax = 2000;
  std::string text = json::compact(summary);
  if (text.size() <= kMax) return text;
  size_t end = kMax;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  text += "\u2026";
  return text;
}

}  // namespace brimlo::engine
