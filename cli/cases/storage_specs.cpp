#include "cli/cases/storage_specs.h"

#include <algorithm>
#include <string_view>
#include <system_error>

namespace brimlo::cli::cases {
namespace {

std::filesystem::path absolute_path(const std::filesystem::path& p) {
  std::error_code ec;
  auto full = std::filesystem::absolute(p, ec);
  return ec ? p : full.lexically_normal();
}

std::string without_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

std::string without_outer_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  return without_trailing_slashes(s);
}

bool archive_class(const std::optional<std::string>& storage_class) {
  if (!storage_class) return false;
  return storage_class->find("GLACIER") != std::string::npos || storage_class->find("ARCHIVE") != std::string::npos;
}

}  // namespace

StorageSpec local_spec(const StorageCmd::AddLocal& cmd) {
  return StorageSpec{StorageSpec::LocalDir{.name = cmd.name,
                                           .path = absolute_path(cmd.path),
                                           .cold = cmd.cold,
                                           .carrier = cmd.carrier,
                                           .place = cmd.place,
                                           .min_free = std::nullopt}};
}

StorageSpec s3_spec(const StorageCmd::AddS3& cmd) {
  return StorageSpec{StorageSpec::S3{.name = cmd.name,
                                     .endpoint = without_trailing_slashes(cmd.endpoint),
                                     .region = cmd.region,
                                     .bucket = cmd.bucket,
                                     .prefix = without_outer_slashes(cmd.prefix),
                                     .access_key_id = cmd.access_key_id,
                                     .secret_ref = "",
                                     .path_style = !cmd.virtual_host,
                                     .storage_class = cmd.storage_class,
                                     .cold = cmd.cold || archive_class(cmd.storage_class),
                                     .place = cmd.place,
                                     .allow_insecure_http = cmd.insecure_http}};
}

StorageSpec rclone_spec(const StorageCmd::AddRclone& cmd) {
  return StorageSpec{StorageSpec::Rclone{.name = cmd.name, .remote = cmd.remote, .cold = cmd.cold, .place = cmd.place}};
}

StorageSpec pool_spec(const StorageCmd::AddPool& cmd) {
  std::vector<std::filesystem::path> roots;
  for (const auto& r : cmd.scan_root) roots.push_back(absolute_path(r));
  return StorageSpec{StorageSpec::Pool{.name = cmd.name,
                                       .place = cmd.place,
                                       .reserve_percent = cmd.reserve_percent,
                                       .min_reserve_bytes = 2'147'483'648,
                                       .disks = {},
                                       .scan_roots = std::move(roots),
                                       .copies = std::max<uint32_t>(cmd.copies, 1),
                                       .verify_after_days = 180}};
}

}  // namespace brimlo::cli::cases
