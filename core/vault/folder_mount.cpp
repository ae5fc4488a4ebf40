#include "core/vault/folder_mount.h"

#include <fmt/format.h>

namespace brimlo::vault {
namespace {

constexpr std::string_view kModeTexts[] = {"normal", "send-only", "receive-only"};

}  // namespace

std::string_view to_text(FolderMode mode) { return kModeTexts[static_cast<size_t>(mode)]; }

Result<FolderMode> folder_mode_from_str(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  size_t begin = text.find_first_not_of(kSpace);
  std::string t;
  if (begin != std::string_view::npos) t = text.substr(begin, text.find_last_not_of(kSpace) - begin + 1);
  for (char& c : t) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
  }
  if (t == "normal" || t == "send-receive") return FolderMode::Normal;
  if (t == "send" || t == "send-only") return FolderMode::SendOnly;
  if (t == "receive" || t == "receive-only") return FolderMode::ReceiveOnly;
  return Error::fmt("unknown folder mode {}: use normal, send-only or receive-only", t);
}

Status read_into(const json::Value& v, FolderMode& out) {
  json::Tagged t = BRIMLO_TRY(json::tagged(v));
  for (size_t i = 0; i < std::size(kModeTexts); ++i) {
    if (t.name != kModeTexts[i]) continue;
    BRIMLO_TRY(t.unit());
    out = static_cast<FolderMode>(i);
    return {};
  }
  return json::unknown_variant(t.name, kModeTexts);
}

std::string DeletionGuard::describe() const {
  if (!enabled) return "off";
  std::string out;
  if (percent < 100) out = fmt::format("more than {} % and more than {} files", percent, min_files);
  if (max_files != 0) out += fmt::format("{}more than {} files", out.empty() ? "" : ", or ", max_files);
  return out.empty() ? "off" : out;
}

json::Value DeletionGuard::to_json() const {
  json::Value j = json::Value::object();
  j["enabled"] = enabled;
  j["percent"] = percent;
  j["min_files"] = min_files;
  j["max_files"] = max_files;
  return j;
}

Result<DeletionGuard> DeletionGuard::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"enabled", "percent", "min_files", "max_files"};
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct DeletionGuard", kFields));
  DeletionGuard g;
  BRIMLO_TRY(f.opt("enabled", g.enabled));
  BRIMLO_TRY(f.req("percent", g.percent));
  BRIMLO_TRY(f.req("min_files", g.min_files));
  BRIMLO_TRY(f.req("max_files", g.max_files));
  return g;
}

Result<json::Value> FolderMount::to_json() const {
  json::Value j = json::Value::object();
  j["folder_id"] = folder_id;
  j["path"] = BRIMLO_TRY(json::path_value(path));
  j["selective"] = selective;
  j["encrypted"] = encrypted;
  if (mode != FolderMode::Normal) j["mode"] = to_text(mode);
  if (deletion_guard) j["deletion_guard"] = deletion_guard->to_json();
  if (!ignore_local.empty()) j["ignore_local"] = ignore_local;
  if (meta != fsmeta::MetaSettings{}) j["meta"] = meta.to_json();
  if (min_free) j["min_free"] = min_free->to_json();
  return j;
}

Result<FolderMount> FolderMount::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"folder_id",      "path",         "selective",
                                                 "encrypted",      "mode",         "deletion_guard",
                                                 "ignore_local",   "meta",         "min_free"};
  auto f = BRIMLO_TRY(json::Fields::open_short(v, "struct FolderMount", kFields));
  FolderMount m;
  BRIMLO_TRY(f.req("folder_id", m.folder_id));
  BRIMLO_TRY(f.req("path", m.path));
  BRIMLO_TRY(f.opt("selective", m.selective));
  BRIMLO_TRY(f.opt("encrypted", m.encrypted));
  BRIMLO_TRY(f.opt("mode", m.mode));
  BRIMLO_TRY(f.opt("deletion_guard", m.deletion_guard));
  BRIMLO_TRY(f.opt("ignore_local", m.ignore_local));
  BRIMLO_TRY(f.opt("meta", m.meta));
  BRIMLO_TRY(f.opt("min_free", m.min_free));
  return m;
}

}  // namespace brimlo::vault
