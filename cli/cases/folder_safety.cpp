// The folder safety sub-commands: one request to the folder-safety action,
// carried out by the running service when there is one, else here.
#include <fmt/format.h>

#include "cli/cases/folder_parts.h"
#include "cli/print.h"
#include "cli/print_folder.h"
#include "cli/roads.h"
#include "core/engine/deletion_guard.h"
#include "core/engine/engine.h"
#include "core/engine/folder_safety.h"
#include "core/storage.h"
#include "core/vault/folder_mount.h"

namespace brimlo::cli::cases::folder_parts {
namespace {

using F = FolderCmd;

constexpr std::string_view kSafetyRoute = "/api/folder/safety";

enum class Kind { RepairMarker, Confirm, Discard, SetMode, Override, Revert, View, GuardSet };

struct Request {
  Kind kind = Kind::View;
  std::string folder;
  json::Value body = json::Value::object();
  bool guard_words = false;  // `--off` or `--default`: the answer's guard sentence
};

json::Value base(std::string_view action, const std::string& folder) {
  json::Value body = json::Value::object();
  body["action"] = std::string(action);
  body["folder"] = folder;
  return body;
}

// The folder's guard now: through the service, else on an engine opened for it.
Result<vault::DeletionGuard> current_guard(const Context& ctx, const std::string& folder) {
  std::optional<json::Value> answer = BRIMLO_TRY(call_service(ctx.home, kSafetyRoute, base("pending", folder)));
  if (answer) {
    json::Value guard = answer->is_object() && answer->contains("deletion_guard") ? (*answer)["deletion_guard"]
                                                                                  : json::Value(nullptr);
    return vault::DeletionGuard::from_json(guard);
  }
  Engine e = BRIMLO_TRY(open_engine(ctx.home));
  engine::FolderChanges changes = BRIMLO_TRY(e.folder_changes(folder));
  return changes.deletion_guard;
}

Result<std::optional<Request>> request_of(const Context& ctx, const F& cmd) {
  Request r;
  auto make = [&r](Kind kind, std::string_view action, const std::string& folder) {
    r.kind = kind;
    r.folder = folder;
    r.body = base(action, folder);
  };
  if (const auto* m = std::get_if<F::RepairMarker>(&cmd.v)) {
    make(Kind::RepairMarker, "repair-marker", m->name);
  } else if (const auto* c = std::get_if<F::ConfirmDeletions>(&cmd.v)) {
    if (c->discard) make(Kind::Discard, "discard-deletions", c->name);
    else make(Kind::Confirm, "confirm-deletions", c->name);
  } else if (const auto* md = std::get_if<F::Mode>(&cmd.v)) {
    if (md->mode) {
      vault::FolderMode mode = BRIMLO_TRY(vault::folder_mode_from_str(*md->mode));
      make(Kind::SetMode, "mode", md->name);
      r.body["mode"] = std::string(vault::to_text(mode));
    } else {
      make(Kind::View, "pending", md->name);
    }
  } else if (const auto* o = std::get_if<F::Override>(&cmd.v)) {
    make(Kind::Override, "override", o->name);
  } else if (const auto* rv = std::get_if<F::Revert>(&cmd.v)) {
    make(Kind::Revert, "revert", rv->name);
  } else if (const auto* p = std::get_if<F::Pending>(&cmd.v)) {
    make(Kind::View, "pending", p->name);
  } else if (const auto* g = std::get_if<F::DeletionGuard>(&cmd.v)) {
    const bool changes = g->off || g->percent || g->min_files || g->max_files;
    if (g->default_) {
      make(Kind::GuardSet, "deletion-guard", g->name);
      r.body["guard"] = nullptr;
      r.guard_words = true;
    } else if (changes) {
      vault::DeletionGuard guard = BRIMLO_TRY(current_guard(ctx, g->name));
      guard.enabled = !g->off;
      if (g->percent) guard.percent = *g->percent;
      if (g->min_files) guard.min_files = *g->min_files;
      if (g->max_files) guard.max_files = *g->max_files;
      make(Kind::GuardSet, "deletion-guard", g->name);
      r.body["guard"] = guard.to_json();
      r.guard_words = g->off;
    } else {
      make(Kind::View, "pending", g->name);
    }
  } else {
    return std::optional<Request>();
  }
  return std::optional<Request>(std::move(r));
}

// The actions this build can carry out without the service.
bool in_process(Kind kind) { return kind == Kind::View || kind == Kind::RepairMarker || kind == Kind::GuardSet; }

Result<json::Value> act_here(Engine& e, const Request& r) {
  if (r.kind == Kind::View) return BRIMLO_TRY(e.folder_changes(r.folder)).to_json();
  json::Value out = json::Value::object();
  if (r.kind == Kind::RepairMarker) {
    std::filesystem::path dir = BRIMLO_TRY(e.repair_marker(r.folder));
    out["ok"] = true;
    out["path"] = storage::lossy_utf8((dir / engine::folder_safety::kMarkerFile).native());
    return out;
  }
  // A null or missing guard puts the default back.
  std::optional<vault::DeletionGuard> guard;
  if (auto g = r.body.find("guard"); g != r.body.end() && !g->is_null())
    guard = BRIMLO_TRY(vault::DeletionGuard::from_json(*g));
  BRIMLO_TRY(e.set_deletion_guard(r.folder, guard));
  engine::FolderChanges now = BRIMLO_TRY(e.folder_changes(r.folder));
  out["ok"] = true;
  out["deletion_guard"] = now.deletion_guard.to_json();
  out["text"] = now.deletion_guard.describe();
  return out;
}

// "\n{n} {title}:\n  a\n  b" for the answer's "unavailable" texts; empty for none.
std::string unavailable(const json::Value& a, std::string_view title) {
  std::vector<std::string> paths;
  if (a.is_object())
    if (auto it = a.find("unavailable"); it != a.end() && it->is_array())
      for (const auto& p : *it)
        if (p.is_string()) paths.push_back(p.get<std::string>());
  if (paths.empty()) return {};
  std::string joined;
  for (size_t i = 0; i < paths.size(); ++i) joined += (i ? "\n  " : "") + paths[i];
  return fmt::format("\n{} {}:\n  {}", paths.size(), title, joined);
}

std::string answer_text(const Request& r, const json::Value& a, std::string_view tail) {
  const std::string& f = r.folder;
  switch (r.kind) {
    case Kind::RepairMarker:
      return fmt::format("{}: marker written at {}{}", f, text_of(a, "path"), tail);
    case Kind::Confirm:
      return fmt::format("{}: {} deletions confirmed{}", f, count_of(a, "deleted"), tail);
    case Kind::Discard:
      return fmt::format("{}: {} files restored{}{}", f, count_of(a, "restored"), tail,
                         unavailable(a, "could not be restored now and stay held"));
    case Kind::SetMode:
      return fmt::format("{}: {}{}", f, text_of(a, "mode"), tail);
    case Kind::Override:
      return fmt::format("{}: {} files now follow this device on every device{}", f, count_of(a, "files"), tail);
    case Kind::Revert:
      return fmt::format("{}: {} local changes reverted, {} local copies moved to the trash{}", f,
                         count_of(a, "reverted"), count_of(a, "moved_to_trash"), unavailable(a, "could not be fetched now"));
    case Kind::GuardSet:
      if (r.guard_words || (a.is_object() && a.contains("text")))
        return fmt::format("{}: deletions are held when {}", f, text_of(a, "text"));
      return folder_safety_view(a);
    case Kind::View:
      return folder_safety_view(a);
  }
  return {};
}

}  // namespace

Result<std::optional<Ended>> safety(const Context& ctx, const FolderCmd& cmd) {
  std::optional<Request> req = BRIMLO_TRY(request_of(ctx, cmd));
  if (!req) return std::optional<Ended>();
  std::optional<json::Value> answer = BRIMLO_TRY(call_service(ctx.home, kSafetyRoute, req->body));
  std::string_view tail = "; the background service syncs it now";
  if (!answer) {
    if (!in_process(req->kind)) return not_yet_sub(cmd);
    Engine e = BRIMLO_TRY(open_engine(ctx.home));
    answer = BRIMLO_TRY(act_here(e, *req));
    tail = "";
  }
  if (ctx.json()) BRIMLO_TRY(print(true, *answer, [](const json::Value&) { return std::string(); }));
  else fmt::print(stdout, "{}\n", answer_text(*req, *answer, tail));
  return std::optional<Ended>(Ended{});
}

}  // namespace brimlo::cli::cases::folder_parts
