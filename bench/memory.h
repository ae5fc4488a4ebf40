// The process's peak resident size, for benchmarks that report memory beside time.
#pragma once

#include <sys/resource.h>

namespace brimlo::bench {

inline double peak_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

}  // namespace brimlo::bench
