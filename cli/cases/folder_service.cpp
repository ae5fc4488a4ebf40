// The folder sub-commands that the running background service carries out
// itself, so that its own engine sees the change at once.
#include <fmt/format.h>

#include "cli/cases/folder_parts.h"
#include "cli/roads.h"
#include "core/json.h"

namespace brimlo::cli::cases::folder_parts {
namespace {

using F = FolderCmd;

struct Request {
  std::string path;
  json::Value body = json::Value::object();
};

// The first 8 characters of the answer's "id", else empty.
std::string short_id(const json::Value& answer) {
  if (!answer.is_object()) return {};
  auto id = answer.find("id");
  return id != answer.end() && id->is_string() ? id->get<std::string>().substr(0, 8) : std::string();
}

uint64_t objects_deleted(const json::Value& answer) {
  if (!answer.is_object()) return 0;
  auto n = answer.find("objects_deleted");
  return n != answer.end() && n->is_number_unsigned() ? n->get<uint64_t>() : 0;
}

bool metadata_given(const F::Set& s) { return s.permissions || s.symlinks || s.xattrs || s.ownership; }

void wipe_words(json::Value& body) {
  auto it = body.find("recovery_words");
  if (it == body.end() || !it->is_string()) return;
  auto& words = it->get_ref<std::string&>();
  secure_wipe(words.data(), words.capacity());
}

// The request of a command the service takes; none for the others. Keys are
// put in sorted order.
Result<std::optional<Request>> request_of(const F& cmd) {
  Request r;
  if (const auto* d = std::get_if<F::Detach>(&cmd.v)) {
    r.path = "/api/folder/detach";
    r.body["name"] = d->name;
  } else if (const auto* rm = std::get_if<F::Remove>(&cmd.v); rm && rm->yes && !rm->device) {
    r.path = "/api/folder/remove";
    r.body["name"] = rm->name;
    r.body["purge"] = rm->purge;
  } else if (const auto* a = std::get_if<F::Add>(&cmd.v)) {
    std::string path = BRIMLO_TRY(absolute_text(a->path));
    std::optional<SecretString> words = BRIMLO_TRY(recovery_words_given(a->recovery_file));
    r.path = "/api/folder";
    r.body["name"] = a->name;
    r.body["path"] = path;
    r.body["plain"] = true;
    r.body["recovery_words"] = words ? json::Value(std::string(words->view())) : json::Value(nullptr);
  } else if (const auto* at = std::get_if<F::Attach>(&cmd.v)) {
    std::string path = BRIMLO_TRY(absolute_text(at->path));
    r.path = "/api/folder/attach";
    r.body["mode"] = at->mode ? json::Value(*at->mode) : json::Value(nullptr);
    r.body["name_or_id"] = at->name_or_id;
    r.body["path"] = path;
    r.body["plain"] = true;
    r.body["selective"] = at->selective;
  } else if (const auto* s = std::get_if<F::Selective>(&cmd.v)) {
    r.path = "/api/selective";
    r.body["folder"] = s->name_or_id;
    r.body["on"] = s->on;
  } else if (const auto* set = std::get_if<F::Set>(&cmd.v); set && set->min_free && !metadata_given(*set)) {
    (void)BRIMLO_TRY(min_free_arg(*set->min_free));
    r.path = "/api/folder/min-free";
    r.body["folder"] = set->folder;
    r.body["min_free"] = *set->min_free;
  } else {
    return std::optional<Request>();
  }
  return std::optional<Request>(std::move(r));
}

Result<std::string> sentence(const F& cmd, const json::Value& answer) {
  if (const auto* d = std::get_if<F::Detach>(&cmd.v))
    return fmt::format("{} is no longer synced on this device; its files stay where they are", d->name);
  if (const auto* rm = std::get_if<F::Remove>(&cmd.v))
    return fmt::format("{} removed from the vault{}", rm->name,
                       rm->purge ? fmt::format("; {} objects deleted from the storages", objects_deleted(answer)) : "");
  if (const auto* a = std::get_if<F::Add>(&cmd.v))
    return fmt::format("folder {} ({}) created at {}; the background service is syncing it", a->name,
                       short_id(answer), a->path.string());
  if (const auto* at = std::get_if<F::Attach>(&cmd.v))
    return fmt::format("folder {} attached at {}; the background service is syncing it", short_id(answer),
                       at->path.string());
  if (const auto* s = std::get_if<F::Selective>(&cmd.v))
    return fmt::format("selective sync {} for {}", s->on ? "on" : "off", s->name_or_id);
  const auto& set = std::get<F::Set>(cmd.v);
  return fmt::format("{}: {} kept free on its disk here", set.folder,
                     min_free_text(BRIMLO_TRY(min_free_arg(*set.min_free))));
}

}  // namespace

Result<std::optional<std::string>> via_service(const std::filesystem::path& home, const FolderCmd& cmd) {
  std::optional<Request> req = BRIMLO_TRY(request_of(cmd));
  if (!req) return std::optional<std::string>();
  auto answer = call_service(home, req->path, req->body);
  wipe_words(req->body);
  std::optional<json::Value> got = BRIMLO_TRY(std::move(answer));
  if (!got) return std::optional<std::string>();
  return std::optional<std::string>(BRIMLO_TRY(sentence(cmd, *got)));
}

}  // namespace brimlo::cli::cases::folder_parts
