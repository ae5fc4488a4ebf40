// The folder sub-commands on an engine opened in this process.
#include <fmt/format.h>

#include "cli/cases/folder_parts.h"
#include "cli/print.h"
#include "cli/print_folder.h"
#include "core/engine/engine.h"
#include "core/engine/file_list.h"
#include "core/engine/folder_settings.h"
#include "core/engine/folder_mounts.h"
#include "core/engine/reports.h"
#include "core/storage.h"
#include "core/vault/folder_mount.h"

namespace brimlo::cli::cases::folder_parts {
namespace {

using F = FolderCmd;

Result<Ended> add(Engine& e, const F::Add& a) {
  std::optional<crypto::SecretKey> recovery;
  if (!e.recovery_key()) {
    auto given = folder_add_recovery_key(a.recovery_file);
    if (!given.ok()) return std::move(given).error();
    recovery = std::move(*given);
  }
  std::string id = BRIMLO_TRY(e.add_folder_with_recovery(a.name, a.path, std::move(recovery)));
  fmt::print(stdout, "folder {} ({}) created\n", a.name, std::string_view(id).substr(0, 8));
  status_warnings(e);
  return Ended{};
}

Result<Ended> attach(Engine& e, const F::Attach& a) {
  // Only the normal mode is reached here: the others wait for the mode change.
  std::string id = BRIMLO_TRY(e.attach_folder(a.name_or_id, a.path, a.selective));
  fmt::print(stdout, "folder {} attached at {}\n", std::string_view(id).substr(0, 8), a.path.string());
  return Ended{};
}

Result<Ended> remove(Engine& e, const F::Remove& r) {
  if (!r.yes)
    return Error("this removes the folder from the vault on every device (files on devices stay); run again with --yes");
  uint64_t deleted = BRIMLO_TRY(e.remove_folder(r.name, r.purge));
  fmt::print(stdout, "{} removed from the vault{}\n", r.name,
             r.purge ? fmt::format("; {} objects deleted from the storages", deleted) : "");
  return Ended{};
}

Result<Ended> set(const Context& ctx, Engine& e, const F::Set& s) {
  if (s.min_free) {
    std::optional<MinFree> value = BRIMLO_TRY(min_free_arg(*s.min_free));
    // No value of its own: the default, stored as the 5 % it stands for.
    BRIMLO_TRY(e.set_folder_min_free(s.folder, value.value_or(engine::default_min_free())));
    if (!ctx.json()) fmt::print(stdout, "{}: {} kept free on its disk here\n", s.folder, min_free_text(value));
  }
  fsmeta::MetaSettings settings = BRIMLO_TRY(engine::folder_settings(e, s.folder));
  if (s.permissions) settings.permissions = *s.permissions;
  if (s.symlinks) settings.symlinks = *s.symlinks;
  if (s.xattrs) settings.xattrs = *s.xattrs;
  if (s.ownership) settings.ownership = *s.ownership;
  if (s.permissions || s.symlinks || s.xattrs || s.ownership)
    BRIMLO_TRY(engine::set_folder_settings(e, s.folder, settings));
  BRIMLO_TRY(print(ctx.json(), settings, meta_settings_text));
  return Ended{};
}

Result<Ended> list(const Context& ctx, const Engine& e) {
  std::vector<json::Value> rows;
  for (const auto& [record, path] : e.folders()) {
    json::Value row = json::Value::object();
    row["id"] = record.folder_id.str();
    row["name"] = record.name;
    // A path that is not valid text shows its odd bytes as U+FFFD.
    row["path"] = path ? json::Value(storage::lossy_utf8(path->native())) : json::Value(nullptr);
    rows.push_back(std::move(row));
  }
  BRIMLO_TRY(print(ctx.json(), rows, folder_list_text));
  return Ended{};
}

}  // namespace

bool on_engine_available(const FolderCmd& cmd) {
  if (const auto* a = std::get_if<F::Attach>(&cmd.v)) {
    // A one-way mode needs the mode change, which this build lacks; refused
    // before anything is attached. Normal (or none) needs nothing more.
    if (!a->mode) return true;
    auto mode = vault::folder_mode_from_str(*a->mode);
    return !mode || *mode == vault::FolderMode::Normal;
  }
  return std::holds_alternative<F::Detach>(cmd.v) || std::holds_alternative<F::Remove>(cmd.v) ||
         std::holds_alternative<F::Add>(cmd.v) || std::holds_alternative<F::Selective>(cmd.v) ||
         std::holds_alternative<F::Files>(cmd.v) || std::holds_alternative<F::Set>(cmd.v) ||
         std::holds_alternative<F::List>(cmd.v);
}

Result<Ended> on_engine(const Context& ctx, Engine& e, const FolderCmd& cmd) {
  if (const auto* d = std::get_if<F::Detach>(&cmd.v)) {
    BRIMLO_TRY(e.detach_folder(d->name));
    fmt::print(stdout, "{} is no longer synced on this device; its files stay where they are\n", d->name);
    return Ended{};
  }
  if (const auto* r = std::get_if<F::Remove>(&cmd.v)) return remove(e, *r);
  if (const auto* a = std::get_if<F::Add>(&cmd.v)) return add(e, *a);
  if (const auto* at = std::get_if<F::Attach>(&cmd.v)) {
    if (at->mode) (void)BRIMLO_TRY(vault::folder_mode_from_str(*at->mode));
    return attach(e, *at);
  }
  if (const auto* s = std::get_if<F::Selective>(&cmd.v)) {
    BRIMLO_TRY(e.set_selective(s->name_or_id, s->on));
    fmt::print(stdout, "selective sync {} for {}\n", s->on ? "on" : "off", s->name_or_id);
    return Ended{};
  }
  if (const auto* f = std::get_if<F::Files>(&cmd.v)) {
    std::vector<engine::FileEntry> files = BRIMLO_TRY(engine::list_files(e, f->folder));
    BRIMLO_TRY(print(ctx.json(), files, file_list_text));
    return Ended{};
  }
  if (const auto* s = std::get_if<F::Set>(&cmd.v)) return set(ctx, e, *s);
  if (std::holds_alternative<F::List>(cmd.v)) return list(ctx, e);
  return not_yet_sub(cmd);
}

}  // namespace brimlo::cli::cases::folder_parts
