// The storages a read-back check reads: every configured storage but the
// cold ones and the transferrers, opened once for the run, each with its lane.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/parverify_run.h"

namespace brimlo {
class Engine;
class Storage;
}  // namespace brimlo

namespace brimlo::engine::verify {

struct Opened {
  std::map<std::string, std::unique_ptr<Storage>> storages;  // by name
  std::map<std::string, parverify::LanePlan> lanes;
  std::vector<std::string> skipped;  // names, and "{} (cannot open: {})"

  Opened();
  Opened(Opened&&) noexcept;
  ~Opened();
  std::map<std::string, Storage*> by_name() const;
};

Opened open_for_reading(Engine& engine);

}  // namespace brimlo::engine::verify
