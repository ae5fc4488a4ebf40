// A stand-in background service for a device directory: it answers every call
// and keeps what it was handed, for the tests of `unlock`.
#pragma once

#include <string>

#include <fmt/format.h>

#include "tests/support/loopback_http.h"
#include "tests/support/tempdir.h"

namespace brimlo::testing {

struct UnlockService {
  TempDir home;
  LoopbackHttp http{[](const HttpRequest& r) {
    if (r.target == "/api/state") return LoopbackHttp::answer(200, R"({"has_vault":true,"unlocked":true})");
    return LoopbackHttp::answer(200, "{}");
  }};
  UnlockService() {
    home.write("service.json", fmt::format(R"({{"pid":1,"port":{},"token":"tok","started_utc":1,"version":"v"}})",
                                           http.port()));
  }
  // The body of the unlock request, or "none".
  std::string unlock_body() const {
    for (const auto& r : http.requests())
      if (r.target == "/api/unlock") return r.body;
    return "none";
  }
};

}  // namespace brimlo::testing
