#include "core/change_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

#include "core/env/files.h"
#include "core/manifest.h"
#include "core/util.h"
#include "core/json_write.h"

namespace brimlo::changes {
namespace {

constexpr std::string_view kActions[] = {"created", "modified", "deleted", "restored", "renamed"};

Status read_action(const json::Value& v, Action& out) {
  std::string name;
  BRIMLO_TRY(json::read_into(v, name));
  for (size_t i = 0; i < std::size(kActions); ++i)
    if (kActions[i] == name) {
      out = static_cast<Action>(i);
      return {};
    }
  return json::unknown_variant(name, kActions);
}

bool is_folder_id(std::string_view id) {
  return id.size() == 32 &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Error os_error(std::string_view what, const std::filesystem::path& path, int err) {
  return Error::os(err).context(fmt::format("{} {}", what, path.string()));
}

// The log's text, or nothing when it is missing or cannot be read as UTF-8 text.
std::optional<std::string> read_log(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !json::valid_utf8(text)) return std::nullopt;
  return text;
}

std::vector<ChangeEvent> parse_log(std::string_view text) {
  std::vector<ChangeEvent> out;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto v = json::parse(line);
    if (!v.ok()) continue;
    auto e = ChangeEvent::from_json(*v);
    if (e.ok()) out.push_back(std::move(e).value());
  }
  std::stable_sort(out.begin(), out.end(), [](const ChangeEvent& a, const ChangeEvent& b) {
    if (a.time_utc != b.time_utc) return a.time_utc < b.time_utc;
    if (a.clock != b.clock) return a.clock < b.clock;
    return a.path < b.path;
  });
  return out;
}

std::string lines_of(const std::vector<ChangeEvent>& events) {
  std::string out;
  for (const auto& e : events) {
    out += json::compact(e.to_json());
    out += '\n';
  }
  return out;
}

std::string hash_prefix(std::string_view hash) { return std::string(hash.substr(0, 16)); }

}  // namespace

std::string_view action_name(Action a) { return kActions[static_cast<size_t>(a)]; }

json::Value ChangeEvent::to_json() const {
  json::Value v = json::Value::object();
  v["path"] = path;
  v["action"] = action_name(action);
  if (from) v["from"] = *from;
  if (to) v["to"] = *to;
  v["device"] = device;
  v["clock"] = clock;
  v["time_utc"] = time_utc;
  v["size"] = size;
  v["hash"] = hash;
  v["source"] = source;
  v["verified"] = verified;
  if (backfilled) v["backfilled"] = true;
  return v;
}

Result<ChangeEvent> ChangeEvent::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"path", "action",   "from",   "to",       "device",    "clock",
                                                 "time_utc", "size", "hash", "source", "verified", "backfilled"};
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct ChangeEvent", kFields, false));
  ChangeEvent e;
  BRIMLO_TRY(f.req("path", e.path));
  const json::Value* action = BRIMLO_TRY(f.required("action"));
  BRIMLO_TRY(read_action(*action, e.action));
  BRIMLO_TRY(f.opt("from", e.from));
  BRIMLO_TRY(f.opt("to", e.to));
  BRIMLO_TRY(f.req("device", e.device));
  BRIMLO_TRY(f.req("clock", e.clock));
  BRIMLO_TRY(f.req("time_utc", e.time_utc));
  BRIMLO_TRY(f.req("size", e.size));
  BRIMLO_TRY(f.opt("hash", e.hash));
  BRIMLO_TRY(f.req("source", e.source));
  BRIMLO_TRY(f.opt("verified", e.verified));
  BRIMLO_TRY(f.opt("backfilled", e.backfilled));
  return e;
}

json::Value Seen::to_json() const {
  json::Value v = json::Value::object();
  v["device"] = device;
  v["clock"] = clock;
  v["deleted"] = deleted;
  v["hash"] = hash;
  return v;
}

Result<Seen> Seen::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"device", "clock", "deleted", "hash"};
  auto f = BRIMLO_TRY(json::Fields::open_short(v, "struct Seen", kFields));
  Seen s;
  BRIMLO_TRY(f.req("device", s.device));
  BRIMLO_TRY(f.req("clock", s.clock));
  BRIMLO_TRY(f.req("deleted", s.deleted));
  BRIMLO_TRY(f.opt("hash", s.hash));
  return s;
}

json::Value Index::to_json() const {
  json::Value v = json::Value::object();
  json::Value paths = json::object_of(seen, [](const auto& list) { return json::array_of(list); });
  v["seen"] = std::move(paths);
  v["backfilled"] = backfilled;
  v["lines"] = lines;
  return v;
}

Result<Index> Index::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"seen", "backfilled", "lines"};
  auto f = BRIMLO_TRY(json::Fields::open_short(v, "struct Index", kFields));
  Index index;
  BRIMLO_TRY(f.opt("seen", index.seen));
  BRIMLO_TRY(f.opt("backfilled", index.backfilled));
  BRIMLO_TRY(f.opt("lines", index.lines));
  return index;
}

Result<ChangeLog> ChangeLog::open(const std::filesystem::path& home, std::string_view folder_id,
                                  ChangeLimits limits) {
  if (!is_folder_id(folder_id)) return Error::fmt("invalid folder id {}", folder_id);
  ChangeLog log;
  const auto dir = home / "state" / "changes";
  log.state_path_ = dir / (std::string(folder_id) + ".json");
  log.log_path_ = dir / (std::string(folder_id) + ".jsonl");
  log.limits_ = limits;
  // A damaged index only means versions are logged once more; never fatal.
  if (auto index = util::read_json<Index>(log.state_path_); index.ok()) log.index_ = std::move(index).value();
  return log;
}

Status ChangeLog::save() {
  if (!dirty_) return {};
  dirty_ = false;
  return util::write_json(state_path_, index_);
}

std::vector<ChangeEvent> ChangeLog::events() const {
  auto text = read_log(log_path_);
  if (!text) return {};
  return parse_log(*text);
}

Result<std::vector<ChangeEvent>> ChangeLog::record(std::vector<Candidate> candidates) {
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.state->modified_clock != b.state->modified_clock) return a.state->modified_clock < b.state->modified_clock;
    return a.state->path < b.state->path;
  });

  std::vector<ChangeEvent> events;
  for (const auto& cand : candidates) {
    const manifest::FileState& st = *cand.state;
    const uint64_t c = st.modified_clock;
    const std::string& device = st.modified_by.str();
    auto& list = index_.seen[st.path];
    if (std::any_of(list.begin(), list.end(), [&](const Seen& s) { return s.device == device && s.clock == c; }))
      continue;
    if (!list.empty() && list.size() >= limits_.per_file && c < list.front().clock) continue;

    const Seen* previous = nullptr;
    for (const auto& s : list)
      if (s.clock < c) previous = &s;

    Action action = Action::Modified;
    if (st.deleted) {
      action = Action::Deleted;
    } else if (!previous) {
      action = Action::Created;
    } else if (previous->deleted) {
      bool earlier_same = std::any_of(list.begin(), list.end(), [&](const Seen& s) {
        return !s.deleted && s.hash == st.content_hash && s.clock < c;
      });
      action = earlier_same ? Action::Restored : Action::Created;
    }

    ChangeEvent e;
    e.path = st.path;
    e.action = action;
    e.device = device;
    e.clock = c;
    e.time_utc = cand.time_utc;
    e.source = std::string(cand.source);
    e.verified = cand.verified;
    e.backfilled = cand.backfilled;
    e.size = st.deleted ? 0 : st.size;
    e.hash = st.deleted ? (previous ? hash_prefix(previous->hash) : "") : hash_prefix(st.content_hash);

    // `previous` points into the list: the event takes what it needs before the insert.
    auto at = std::upper_bound(list.begin(), list.end(), c, [](uint64_t k, const Seen& s) { return k < s.clock; });
    list.insert(at, Seen{device, c, st.deleted, st.content_hash});
    while (list.size() > limits_.per_file) list.erase(list.begin());
    events.push_back(std::move(e));
  }

  // A rename shows as a deletion and a creation of the same content by the same device.
  std::vector<bool> paired(events.size(), false);
  for (size_t k = 0; k < events.size(); ++k) {
    if (events[k].action != Action::Deleted || events[k].hash.empty() || paired[k]) continue;
    for (size_t l = 0; l < events.size(); ++l) {
      if (l == k || paired[l]) continue;
      const auto& cand = events[l];
      if ((cand.action != Action::Created && cand.action != Action::Restored) || cand.hash != events[k].hash ||
          cand.device != events[k].device)
        continue;
      events[k].action = Action::Renamed;
      events[l].action = Action::Renamed;
      events[k].to = events[l].path;
      events[l].from = events[k].path;
      paired[k] = paired[l] = true;
      break;
    }
  }

  if (events.empty()) return events;
  dirty_ = true;
  std::error_code ec;
  std::filesystem::create_directories(log_path_.parent_path(), ec);
  if (ec) return os_error("create", log_path_.parent_path(), ec.value());
  env::UniqueFd fd(::open(log_path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (fd.get() < 0) return os_error("open", log_path_, errno);
  const std::string buffer = lines_of(events);
  if (int err = env::write_all(fd.get(), std::span(reinterpret_cast<const uint8_t*>(buffer.data()), buffer.size())))
    return os_error("write", log_path_, err);
  fd.reset();

  index_.lines += events.size();
  if (index_.lines > limits_.per_folder + limits_.per_folder / 4 + 16) BRIMLO_TRY(compact());
  return events;
}

Status ChangeLog::compact() {
  // A log that cannot be read as text is left as it is: rewriting it from
  // nothing would throw away every event it holds.
  auto text = read_log(log_path_);
  if (!text) return {};
  auto all = parse_log(*text);
  std::map<std::string_view, uint64_t> per_path;
  std::vector<bool> keep(all.size(), false);
  uint64_t kept = 0;
  for (size_t i = all.size(); i-- > 0;) {
    auto& n = per_path[all[i].path];
    if (n < limits_.per_file && kept < limits_.per_folder) {
      keep[i] = true;
      ++n;
      ++kept;
    }
  }
  std::vector<ChangeEvent> out;
  out.reserve(kept);
  for (size_t i = 0; i < all.size(); ++i)
    if (keep[i]) out.push_back(std::move(all[i]));
  BRIMLO_TRY(util::write_atomic(log_path_, lines_of(out)));
  index_.lines = kept;
  return {};
}

}  // namespace brimlo::changes
