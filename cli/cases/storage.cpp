// `storage`: adding, listing and setting up the storages of this device.
// `set` goes to the running service first; every other sub-command opens the
// vault in this process.
#include <array>
#include <cstdio>
#include <string_view>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/cases/cases.h"
#include "cli/cases/storage_specs.h"
#include "cli/min_free.h"
#include "cli/print_storage.h"
#include "cli/prompts.h"
#include "cli/roads.h"
#include "core/engine/engine.h"
#include "core/engine/prices.h"
#include "core/json.h"

namespace brimlo::cli::cases {
namespace {

using S = StorageCmd;

// The sub-commands by their place in `StorageCmd`.
constexpr std::array<std::string_view, 12> kNames = {"add-local", "carrier-for", "add-s3", "add-rclone",
                                                     "mark-rotated", "add-pool", "set", "list",
                                                     "remove", "price", "drain", "quota"};
static_assert(std::variant_size_v<decltype(StorageCmd::v)> == kNames.size());

// A sub-command whose body is not part of this build: it says which one.
Error not_built(const S& cmd) {
  return Error::fmt("`storage {}` is not available in this build yet", kNames.at(cmd.v.index()));
}

void print_carriers(std::string_view name, const std::vector<std::string>& devices) {
  if (devices.empty())
    fmt::print(stdout, "transferrer {} carries what any device lacks\n", name);
  else
    fmt::print(stdout, "transferrer {} carries what {} lacks\n", name, fmt::join(devices, ", "));
}

Result<Ended> add_local(const Context& ctx, const S::AddLocal& cmd) {
  Engine e = BRIMLO_TRY(open_engine(ctx.home));
  BRIMLO_TRY(e.add_storage_with_secret(local_spec(cmd), std::nullopt));
  fmt::print(stdout, "storage {} added\n", cmd.name);
  if (cmd.carrier_for.empty()) return Ended{};
  // The storage stays added when its destinations are refused.
  print_carriers(cmd.name, BRIMLO_TRY(e.set_carrier_for(cmd.name, cmd.carrier_for)));
  return Ended{};
}

Result<Ended> carrier_for(const Context& ctx, const S::CarrierFor& cmd) {
  Engine e = BRIMLO_TRY(open_engine(ctx.home));
  print_carriers(cmd.name, BRIMLO_TRY(e.set_carrier_for(cmd.name, cmd.devices)));
  return Ended{};
}

Result<Ended> add_s3(const Context& ctx, const S::AddS3& cmd) {
  Engine e = BRIMLO_TRY(open_engine(ctx.home));
  SecretString secret = BRIMLO_TRY(secret_input(cmd.secret_file, "BRIMLO_S3_SECRET", "S3 secret access key: ", true));
  BRIMLO_TRY(e.add_storage_with_secret(s3_spec(cmd), SecretText(std::string(secret.view()))));
  fmt::print(stdout, "storage {} added (secret kept in secrets.enc)\n", cmd.name);
  return Ended{};
}

Result<Ended> add_rclone(const Context& ctx, const S::AddRclone& cmd) {
  Engine e = BRIMLO_TRY(open_engine(ctx.home));
  BRIMLO_TRY(e.add_storage_with_secret(rclone_spec(cmd), std::nullopt));
  fmt::print(stdout, "storage {} added\n", cmd.name);
  return Ended{};
}

Result<Ended> add_pool(const Context& ctx, const S::AddPool& cmd) {
  Engine e = BRIMLO_TRY(open_engine(ctx.home));
  BRIMLO_TRY(e.add_storage_with_secret(pool_spec(cmd), std::nullopt));
  fmt::print(stdout, "disk pool {0} added; attach a disk with: brimlo disk add <mount-path> --pool {0} --label <label>\n",
             cmd.name);
  return Ended{};
}

Result<Ended> set(const Context& ctx, const S::Set& cmd) {
  const std::optional<MinFree> value = BRIMLO_TRY(min_free_arg(cmd.min_free));
  json::Value body = json::Value::object();
  body["min_free"] = cmd.min_free;
  body["name"] = cmd.name;
  auto answered = BRIMLO_TRY(call_service(ctx.home, "/api/storage/min-free", body));
  if (!answered) {
    Engine e = BRIMLO_TRY(open_engine(ctx.home));
    BRIMLO_TRY(e.set_storage_min_free(cmd.name, value));
  }
  fmt::print(stdout, "{}: {} kept free on its disk\n", cmd.name, min_free_text(value));
  return Ended{};
}

Result<Ended> list(const Context& ctx) {
  Engine e = BRIMLO_TRY(open_engine(ctx.home));
  const auto estimates = BRIMLO_TRY(e.storage_estimates());
  const auto quotas = BRIMLO_TRY(e.quota_statuses());
  BRIMLO_TRY(print_storage_list(ctx.json(), {e.config().storages, estimates, quotas, e.config().conditional_writes}));
  // This build keeps no directory of the storages the other devices use, so
  // there are no same-storage warnings or not-configured-here hints to add.
  return Ended{};
}

}  // namespace

Result<Ended> storage(const Context& ctx, const Cmd::Storage& cmd) {
  return std::visit(
      [&](const auto& c) -> Result<Ended> {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, S::AddLocal>) return add_local(ctx, c);
        else if constexpr (std::is_same_v<T, S::CarrierFor>) return carrier_for(ctx, c);
        else if constexpr (std::is_same_v<T, S::AddS3>) return add_s3(ctx, c);
        else if constexpr (std::is_same_v<T, S::AddRclone>) return add_rclone(ctx, c);
        else if constexpr (std::is_same_v<T, S::AddPool>) return add_pool(ctx, c);
        else if constexpr (std::is_same_v<T, S::Set>) return set(ctx, c);
        else if constexpr (std::is_same_v<T, S::List>) return list(ctx);
        // Marking credentials replaced and removing a storage need engine
        // operations this build lacks; price, drain and quota belong to the
        // upkeep commands, not built yet.
        else return not_built(cmd.command);
      },
      cmd.command.v);
}

}  // namespace brimlo::cli::cases
