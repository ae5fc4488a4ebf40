#include "core/engine/home_lock.h"

#include <sys/stat.h>


#include <string>
#include <system_error>

#include "core/engine/file_lock.h"
#include "core/hex.h"
#include "core/log.h"
#include "core/numbers.h"
#include "core/util.h"

namespace brimlo::engine {
namespace {

constexpr std::string_view kTarget = "brimlo::engine::home_lock";

Status make_state_dir(const std::filesystem::path& home) {
  std::error_code ec;
  std::filesystem::create_directories(home / "state", ec);
  if (ec) return Error::os(ec.value());
  return {};
}

}  // namespace

Result<HomeLock> HomeLock::open(const std::filesystem::path& home) {
  BRIMLO_TRY(make_state_dir(home));
  std::filesystem::path path = home / kHomeLockFile;
  env::UniqueFd fd = BRIMLO_TRY(open_lock_file(path));
  return HomeLock(std::move(fd), std::move(path));
}

Result<HomeLock> HomeLock::take(const std::filesystem::path& home) {
  HomeLock lock = BRIMLO_TRY(open(home));
  if (BRIMLO_TRY(try_lock(lock.fd_.get()))) return lock;
  log::info(kTarget, "another process is using this device directory; waiting for it");
  BRIMLO_TRY(wait_lock(lock.fd_.get(), lock.path_));
  return lock;
}

Result<std::optional<HomeLock>> HomeLock::try_take(const std::filesystem::path& home) {
  HomeLock lock = BRIMLO_TRY(open(home));
  if (!BRIMLO_TRY(try_lock(lock.fd_.get()))) return std::optional<HomeLock>();
  return std::optional<HomeLock>(std::move(lock));
}

namespace home_lock {

uint64_t read_generation(const std::filesystem::path& home) {
  auto text = env::read_file(home / kHomeGenFile);
  if (!text.ok()) return 0;
  auto n = numbers::parse_unsigned(hex::trim(*text), UINT64_MAX);
  return n.ok() ? *n : 0;
}

Result<bool> write_generation(const std::filesystem::path& home, uint64_t generation) {
  struct stat st {};
  if (::stat((home / "state").c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  BRIMLO_TRY(util::write_atomic(home / kHomeGenFile, std::to_string(generation)));
  return true;
}

}  // namespace home_lock
}  // namespace brimlo::engine
