// The walk of a folder scan: every entry classified in the order the file
// system lists it, directories before their contents, links never followed.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "core/activity.h"
#include "core/engine/engine.h"
#include "core/engine/scan_parts.h"
#include "core/env/clock.h"
#include "core/log.h"
#include "core/names.h"
#include "core/util.h"

namespace brimlo::engine {

using scan_parts::Scan;

namespace {

constexpr std::string_view kPlaceholder = ".brimlo-placeholder";
constexpr std::string_view kLinkNote = ".brimlo-link";
constexpr int64_t kTempAge = 86400;

struct Entry {
  std::string name;
  unsigned char type = DT_UNKNOWN;
};

// A directory's entries, read whole so that one directory is open at a time.
Result<std::vector<Entry>> list_dir(const std::filesystem::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return Error::os(errno, names::display_path(dir));
  std::vector<Entry> out;
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    out.push_back({e->d_name, e->d_type});
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return Error::os(err, names::display_path(dir));
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) { return s.size() >= suffix.size() && s.ends_with(suffix); }

void remove_stale_temp(const Scan& s, const std::filesystem::path& disk, const struct stat& st) {
  const int64_t now = env::unix_now();
  if (st.st_mtim.tv_sec < 0 || st.st_mtim.tv_sec > now || now - st.st_mtim.tv_sec < kTempAge) return;
  if (::unlink(disk.c_str()) == 0)
    log::info(scan_parts::kTarget, {log::kv("folder", s.record.name)},
              "removed {}, a temporary file left by an interrupted transfer", names::display_path(disk));
  else
    log::debug(scan_parts::kTarget, {log::kv("folder", s.record.name)}, "{}: {}", names::display_path(disk),
               Error::os(errno).full());
}

class Walker {
 public:
  explicit Walker(Scan& s) : s_(s) {}

  Status walk(const std::filesystem::path& dir, const std::filesystem::path& rel) {
    auto entries = list_dir(dir);
    if (!entries.ok()) {
      s_.state.unreadable.insert(folder_path_or_empty(rel));
      return {};
    }
    for (const Entry& e : *entries) BRIMLO_TRY(visit(dir / e.name, rel / e.name, e));
    return {};
  }

 private:
  // Rule 1's mapping of an error's path: the empty path when it does not map.
  std::string folder_path_or_empty(const std::filesystem::path& rel) {
    auto m = util::manifest_path(rel);
    return m ? s_.state.local_names.vault_of(s_.rules.windows, *m) : std::string();
  }

  Status visit(const std::filesystem::path& disk, const std::filesystem::path& rel, const Entry& e) {
    struct stat st {};
    const bool stat_ok = ::lstat(disk.c_str(), &st) == 0;
    unsigned char type = e.type;
    if (type == DT_UNKNOWN) {
      if (!stat_ok) {
        s_.state.unreadable.insert(folder_path_or_empty(rel));
        return {};
      }
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
    }
    if (e.name.starts_with(".brimlo") && e.name != ignore_rules::kIgnoreFile) {
      if (!s_.backup && type == DT_REG && stat_ok && util::is_folder_temp_name(e.name)) remove_stale_temp(s_, disk, st);
      return {};
    }
    if (type != DT_DIR && type != DT_REG && type != DT_LNK) return {};
    const auto manifest = util::manifest_path(rel);
    if (!manifest) return {};
    const std::string path = s_.state.local_names.vault_of(s_.rules.windows, *manifest);
    const bool is_dir = type == DT_DIR;
    if (s_.matcher) {
      auto decided = s_.matcher->decide_one(path, is_dir);
      if (decided && decided->ignored) {
        ++s_.counts.ignored;
        return {};
      }
    }
    if (is_dir) return walk(disk, rel);
    if (ends_with(*manifest, kPlaceholder) || ends_with(path, kPlaceholder)) {
      const std::string base = manifest->substr(0, manifest->size() - kPlaceholder.size());
      s_.placeholders.insert(s_.state.local_names.vault_of(s_.rules.windows, base));
      return {};
    }
    if (!stat_ok) {
      s_.state.unreadable.insert(path);
      return {};
    }
    if (S_ISLNK(st.st_mode)) return scan_parts::visit_link(s_, path, disk, st);
    if (!S_ISREG(st.st_mode)) return {};
    if (ends_with(path, kLinkNote)) {
      const std::string link = path.substr(0, path.size() - kLinkNote.size());
      auto it = s_.state.files.find(link);
      if (it != s_.state.files.end() && it->second.meta && it->second.meta->symlink) {
        s_.kept.insert(link);
        return {};
      }
    }
    return scan_parts::visit_file(s_, path, disk, st);
  }

  Scan& s_;
};

}  // namespace

Result<ScanCounts> scan_folder(ScanHost& host, const vault::FolderRecord& record, const vault::FolderMount* mount,
                               const std::filesystem::path& root, FolderState& state) {
  activity::Guard task = activity::start("sync_scan", record.name, 0, activity::Unit::Items);
  if (record.key_hex.empty() && record.epoch_keys.empty())
    return no_folder_key(record.name);
  const vault::FolderKeys keys = BRIMLO_TRY(record.keys());
  const vault::FolderMount defaults;
  const vault::FolderMount& m = mount ? *mount : defaults;
  Scan s{host, record, keys, root, state};
  s.backup = record.is_backup();
  s.receive_only = m.mode == vault::FolderMode::ReceiveOnly && !s.backup;
  s.rules = host.local_rules().value_or(names::LocalRules::detect(root));
  state.unreadable.clear();
  if (!s.receive_only && !state.local_changes.empty()) {
    for (const auto& [path, kind] : state.local_changes) state.local_index.erase(path);
    state.local_changes.clear();
  }
  s.meta = m.meta;
  s.caps = host.caps();
  if (!s.backup) s.matcher.emplace(root, m.ignore_local);
  Walker walker(s);
  Status walked = walker.walk(root, {});
  // Reads already started finish before the scan returns, even on failure.
  Status drained = scan_parts::drain(s, true);
  BRIMLO_TRY(std::move(walked));
  BRIMLO_TRY(std::move(drained));
  host.walked(s.counts.ignored, s.counts.metadata);
  BRIMLO_TRY(scan_parts::finish(s));
  return s.counts;
}

}  // namespace brimlo::engine
