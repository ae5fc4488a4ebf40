#include "core/restic.h"

namespace brimlo::restic {

std::string default_binary() { return "restic"; }
std::string default_check_subset() { return "5%"; }

Result<json::Value> PasswordSource::to_json() const {
  json::Value j = json::Value::object();
  if (const auto* file = std::get_if<File>(&v)) j["file"] = BRIMLO_TRY(json::path_value(file->path));
  else j["command"] = std::get<Command>(v).command;
  return j;
}

Result<PasswordSource> PasswordSource::from_json(const json::Value& v) {
  static constexpr std::string_view kVariants[] = {"file", "command"};
  json::Tagged t = BRIMLO_TRY(json::tagged(v));
  if (t.name == "file") {
    const json::Value* data = BRIMLO_TRY(t.payload());
    File file;
    BRIMLO_TRY(json::read_into(*data, file.path));
    return PasswordSource{file};
  }
  if (t.name == "command") {
    const json::Value* data = BRIMLO_TRY(t.payload());
    Command command;
    BRIMLO_TRY(json::read_into(*data, command.command));
    return PasswordSource{command};
  }
  return json::unknown_variant(t.name, kVariants);
}

json::Value FolderChoice::to_json() const {
  if (!named) return "all";
  json::Value j = json::Value::object();
  j["named"] = *named;
  return j;
}

Result<FolderChoice> FolderChoice::from_json(const json::Value& v) {
  static constexpr std::string_view kVariants[] = {"all", "named"};
  json::Tagged t = BRIMLO_TRY(json::tagged(v));
  if (t.name == "all") {
    BRIMLO_TRY(t.unit());
    return FolderChoice{};
  }
  if (t.name == "named") {
    const json::Value* data = BRIMLO_TRY(t.payload());
    std::vector<std::string> names;
    BRIMLO_TRY(json::read_into(*data, names));
    return FolderChoice{std::move(names)};
  }
  return json::unknown_variant(t.name, kVariants);
}

json::Value Keep::to_json() const {
  json::Value j = json::Value::object();
  j["daily"] = daily;
  j["weekly"] = weekly;
  j["monthly"] = monthly;
  return j;
}

Result<Keep> Keep::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"daily", "weekly", "monthly"};
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct Keep", kFields));
  Keep k;
  BRIMLO_TRY(f.req("daily", k.daily));
  BRIMLO_TRY(f.req("weekly", k.weekly));
  BRIMLO_TRY(f.req("monthly", k.monthly));
  return k;
}

Result<json::Value> ResticConfig::to_json() const {
  json::Value j = json::Value::object();
  j["root"] = BRIMLO_TRY(json::path_value(root));
  j["repository"] = repository;
  j["password"] = BRIMLO_TRY(password.to_json());
  if (env_file) j["env_file"] = BRIMLO_TRY(json::path_value(*env_file));
  j["binary"] = binary;
  j["folders"] = folders.to_json();
  j["include_shared"] = include_shared;
  j["include_strongroom"] = include_strongroom;
  j["keep"] = keep.to_json();
  j["check_every_days"] = check_every_days;
  j["check_subset"] = check_subset;
  j["schedule"] = schedule.to_json();
  j["vault_short"] = vault_short;
  j["host"] = host;
  j["created_utc"] = created_utc;
  return j;
}

Result<ResticConfig> ResticConfig::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {
      "root", "repository",       "password",     "env_file",    "binary", "folders",
      "include_shared", "include_strongroom", "keep", "check_every_days", "check_subset",
      "schedule", "vault_short", "host", "created_utc"};
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct ResticConfig", kFields));
  ResticConfig c;
  BRIMLO_TRY(f.req("root", c.root));
  BRIMLO_TRY(f.req("repository", c.repository));
  BRIMLO_TRY(f.req("password", c.password));
  BRIMLO_TRY(f.opt("env_file", c.env_file));
  BRIMLO_TRY(f.opt("binary", c.binary));
  BRIMLO_TRY(f.opt("folders", c.folders));
  BRIMLO_TRY(f.opt("include_shared", c.include_shared));
  BRIMLO_TRY(f.opt("include_strongroom", c.include_strongroom));
  BRIMLO_TRY(f.opt("keep", c.keep));
  BRIMLO_TRY(f.opt("check_every_days", c.check_every_days));
  BRIMLO_TRY(f.opt("check_subset", c.check_subset));
  BRIMLO_TRY(f.opt("schedule", c.schedule));
  BRIMLO_TRY(f.req("vault_short", c.vault_short));
  BRIMLO_TRY(f.req("host", c.host));
  BRIMLO_TRY(f.req("created_utc", c.created_utc));
  return c;
}

}  // namespace brimlo::restic
