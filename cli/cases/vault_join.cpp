// `join`: this device becomes a member of an existing vault through a storage
// that holds it, on an engine of its own.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/cases/cases.h"
#include "cli/cases/join_storage.h"
#include "cli/prompts.h"
#include "cli/recovery_input.h"
#include "cli/roads.h"
#include "core/engine/engine.h"
#include "core/json.h"
#include "core/secret.h"

namespace brimlo::cli::cases {
namespace {

std::string_view trim_end_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

std::string_view trim_outer_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  return trim_end_slashes(s);
}

void print_joined(const Context& ctx, const Engine& e, const std::vector<std::string>& opened) {
  const auto& vault = e.local_vault();
  const auto folders = e.folders();
  if (ctx.json()) {
    json::Value names = json::Value::array();
    for (const auto& [record, path] : folders) names.push_back(record.name);
    json::Value out = json::Value::object();
    out["device_id"] = vault.device_id.str();
    out["folders"] = std::move(names);
    out["vault_id"] = vault.vault_id.str();
    fmt::print(stdout, "{}\n", json::compact(out));
    return;
  }
  fmt::print(stdout, "Joined vault {} as device {}.\n", vault.vault_id.str(), vault.device_id.str());
  for (const auto& [record, path] : folders) {
    const bool has_key =
        !record.key_hex.empty() || std::find(opened.begin(), opened.end(), record.name) != opened.end();
    if (has_key)
      fmt::print(stdout, "  folder {} ({}): attach it with `brimlo folder attach {} <path>`\n", record.name,
                 record.folder_id.short_form(), record.name);
    else
      fmt::print(stdout,
                 "  folder {} ({}): ask for it with `brimlo folder request {}`, then approve it on a device that has "
                 "it\n",
                 record.name, record.folder_id.short_form(), record.name);
  }
}

}  // namespace

Result<StorageSpec> join_storage(const Cmd::Join& cmd) {
  if (cmd.s3_bucket) {
    if (!cmd.s3_access_key_id) return Error("give --s3-access-key-id");
    StorageSpec::S3 s3;
    s3.name = cmd.storage_name;
    s3.endpoint = std::string(trim_end_slashes(cmd.s3_endpoint.value_or("")));
    s3.region = cmd.s3_region;
    s3.bucket = *cmd.s3_bucket;
    s3.prefix = std::string(trim_outer_slashes(cmd.s3_prefix));
    s3.access_key_id = *cmd.s3_access_key_id;
    s3.path_style = true;
    s3.allow_insecure_http = cmd.s3_insecure_http;
    return StorageSpec{std::move(s3)};
  }
  if (cmd.storage_path) {
    StorageSpec::LocalDir dir;
    dir.name = cmd.storage_name;
    dir.path = *cmd.storage_path;
    return StorageSpec{std::move(dir)};
  }
  return Error("give --storage-path <dir> or --s3-bucket ...");
}

Result<Ended> join(const Context& ctx, const Cmd::Join& cmd) {
  SecretString vault_key;
  {
    SecretString given = BRIMLO_TRY(secret_input(cmd.key_file, "BRIMLO_VAULT_KEY",
                                                 "Vault key (64 hex digits) or the 24 recovery words: ", true));
    vault_key = BRIMLO_TRY(vault_key_from_text(given.view()));
  }
  // The bucket's secret goes to the engine in memory: never into the
  // environment, where child processes and crash reports could see it.
  std::optional<SecretText> s3_secret;
  if (cmd.s3_bucket) {
    SecretString secret =
        BRIMLO_TRY(secret_input(cmd.s3_secret_file, "BRIMLO_S3_SECRET", "S3 secret access key: ", false));
    s3_secret.emplace(std::string(secret.view()));
  }
  const StorageSpec spec = BRIMLO_TRY(join_storage(cmd));
  SecretString pass = BRIMLO_TRY(passphrase());
  Engine e = BRIMLO_TRY(Engine::join_with_secret(ctx.home, cmd.name, pass.view(), vault_key.view(), spec, s3_secret));
  if (s3_secret) BRIMLO_TRY(e.store_secret(cmd.storage_name, s3_secret->view()));
  std::vector<std::string> opened;
  if (cmd.recovery_words) opened = BRIMLO_TRY(join_recovery_words(e));
  print_joined(ctx, e, opened);
  return Ended{};
}

}  // namespace brimlo::cli::cases
