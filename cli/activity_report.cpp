#include "cli/activity_report.h"

#include <unistd.h>

#include <fmt/format.h>

#include "cli/service.h"
#include "core/activity/report.h"

namespace brimlo::cli {

void report_activity(const std::filesystem::path& device_dir, const std::vector<activity::TaskView>& views) {
  auto sf = service::read_service_file(device_dir);
  if (!sf) return;
  auto pid = static_cast<uint32_t>(getpid());
  if (sf->pid == pid) return;  // the service itself never reports to itself
  std::string url = fmt::format("http://127.0.0.1:{}/api/activity/report", sf->port);
  (void)service::http_call_within("POST", url, sf->token.view(), activity::report_body(pid, views), 2);
}

}  // namespace brimlo::cli
