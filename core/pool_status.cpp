// One status row per disk of a pool: space, checks, overdue copies, what could
// be freed, and, with facts about the vault, what is unneeded, only here, or lacking.
#include <algorithm>
#include <cctype>

#include "core/names.h"
#include "core/pool.h"
#include "core/util.h"

namespace brimlo {
namespace {

struct Acc {
  std::optional<int64_t> oldest;
  uint64_t objects = 0, overdue = 0, overdue_bytes = 0, unneeded = 0, unneeded_bytes = 0, only = 0, only_bytes = 0,
           only_overdue = 0, repair = 0, lacking = 0;
};

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool in(const std::optional<std::set<std::string>>& set, const std::string& name) {
  return set && set->contains(name);
}

}  // namespace

std::vector<DiskStatus> PoolStorage::statuses_with(const std::optional<StatusFacts>& facts) {
  std::lock_guard lock(mu_);
  auto found = attached(st_);
  int64_t now = util::now_utc();
  int64_t threshold = verify_after_days_ == 0 ? INT64_MAX : now - int64_t{verify_after_days_} * 86'400;

  std::map<std::string, Acc> acc;
  std::vector<std::pair<std::string, std::string>> active;  // (id, place) of disks not retired
  for (const auto& [id, d] : st_.index.disks) {
    acc[id];
    if (!d.retired) active.emplace_back(id, place_of(st_, id));
  }
  for (const auto& [key, e] : st_.index.objects) {
    std::string_view raw = pool::key_name(key);
    bool valid = pool::is_hex64(raw);
    std::string name = lower_ascii(raw);
    bool unneeded = facts && facts->needed && valid && !facts->needed->contains(name);
    bool elsewhere = !facts || !valid || !facts->elsewhere || facts->elsewhere->contains(name);
    bool repair = facts && valid && in(facts->repair, name);
    std::vector<std::string> holders{e.disk};
    holders.insert(holders.end(), e.extra.begin(), e.extra.end());
    bool other_copy = holders.size() > 1 || elsewhere;
    for (const auto& h : holders) {
      Acc& a = acc[h];
      ++a.objects;
      auto c_it = e.checked.find(h);
      int64_t c = c_it == e.checked.end() ? 0 : c_it->second;
      a.oldest = a.oldest ? std::min(*a.oldest, c) : c;
      if (c < threshold) {
        ++a.overdue;
        a.overdue_bytes += e.size;
      }
      if (unneeded) {
        ++a.unneeded;
        a.unneeded_bytes += e.size;
      } else if (!other_copy) {
        ++a.only;
        a.only_bytes += e.size;
        if (c < threshold) ++a.only_overdue;
      }
      if (repair) ++a.repair;
    }
    bool booked = !facts || !facts->booked || facts->booked->contains(key);
    if (booked && copies_ >= 2 && !unneeded && !active.empty()) {
      std::set<std::string> places;
      for (const auto& h : holders)
        if (st_.index.disks.contains(h)) places.insert(place_of(st_, h));
      if (places.size() < copies_)
        for (const auto& [id, place] : active)
          if (!places.contains(place) && !e.holds(id)) acc[id].lacking += e.size;
    }
  }

  std::vector<const PoolDisk*> order;
  for (const auto& [id, d] : st_.index.disks) order.push_back(&d);
  std::stable_sort(order.begin(), order.end(), [](const PoolDisk* a, const PoolDisk* b) { return a->label < b->label; });
  std::vector<DiskStatus> rows;
  for (const PoolDisk* d : order) {
    const Acc& a = acc[d->id];
    DiskStatus r;
    r.pool = name_;
    r.place = place_of(st_, d->id);
    r.label = d->label;
    r.disk_id = d->id;
    auto m = found.find(d->id);
    r.attached = m != found.end();
    r.mount = r.attached ? std::optional<std::string>(m->second.string()) : d->last_mount;
    std::optional<std::pair<uint64_t, uint64_t>> live;
    if (r.attached) live = pool::disk_space(m->second);
    if (live) {
      r.free_bytes = live->first;
      r.capacity_bytes = live->second;
      r.space_measured_utc = now;
    } else if (d->space_measured_utc > 0) {
      r.free_bytes = d->free_bytes;
      r.capacity_bytes = d->capacity_bytes;
      r.space_measured_utc = d->space_measured_utc;
    } else {
      r.capacity_bytes = d->capacity_bytes;
    }
    r.used_bytes = d->used_bytes;
    r.objects = a.objects;
    r.last_seen_utc = d->last_seen_utc;
    r.last_verified_utc = d->last_verified_utc;
    if (auto q = st_.index.pending_deletes.find(d->id); q != st_.index.pending_deletes.end()) {
      r.pending_deletes = q->second.size();
      for (const auto& [key, size] : q->second) r.pending_delete_bytes += size;
    }
    r.retired = d->retired;
    r.reserve_bytes = reserve(r.capacity_bytes);
    r.reclaimable_bytes = (facts ? a.unneeded_bytes : 0) + r.pending_delete_bytes;
    r.verify_after_days = verify_after_days_;
    r.oldest_check_utc = a.oldest;
    r.copies_overdue = a.overdue;
    r.bytes_overdue = a.overdue_bytes;
    r.overdue_share = a.objects == 0 ? 0.0 : static_cast<double>(a.overdue) / static_cast<double>(a.objects);
    r.write_failed_utc = d->write_failed_utc;
    r.failing = d->write_failed_utc >= 1;
    if (r.failing)
      r.failing_reason = fmt::format(
          "it returned different bytes than were written to it, twice, on {}: the disk, its cable or dock may be failing",
          util::format_date(d->write_failed_utc));
    if (facts) {
      r.unneeded_objects = a.unneeded;
      r.unneeded_bytes = a.unneeded_bytes;
      r.only_copy_objects = a.only;
      r.only_copy_bytes = a.only_bytes;
      r.only_copy_overdue = a.only_overdue;
      r.lacking_bytes = a.lacking + facts->extra_lacking;
      uint64_t available = r.free_bytes ? *r.free_bytes : r.capacity_bytes - std::min(r.capacity_bytes, r.used_bytes);
      uint64_t room = available - std::min(available, r.reserve_bytes);
      r.fill_potential_bytes = r.retired || r.failing ? 0 : std::min(room, *r.lacking_bytes);
      r.repair_objects = a.repair;
      uint64_t fetch_n = 0, fetch_bytes = 0;
      if (facts->fetch)
        if (auto f = facts->fetch->find(d->id); f != facts->fetch->end()) {
          fetch_n = f->second.size();
          for (const auto& key : f->second)
            if (auto o = st_.index.objects.find(key); o != st_.index.objects.end()) fetch_bytes += o->second.size;
        }
      r.fetch_objects = fetch_n;
      r.fetch_bytes = fetch_bytes;
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

json::Value DiskStatus::list_to_json(const std::vector<DiskStatus>& rows) {
  json::Value out = json::Value::array();
  auto opt = [](const auto& v) { return v ? json::Value(*v) : json::Value(nullptr); };
  for (const auto& r : rows) {
    // Keys in ascending order, as the local API has always sent them.
    std::map<std::string, json::Value> m;
    m["pool"] = r.pool;
    m["place"] = r.place;
    m["label"] = r.label;
    m["disk_id"] = r.disk_id;
    m["attached"] = r.attached;
    m["mount"] = opt(r.mount);
    m["free_bytes"] = opt(r.free_bytes);
    m["capacity_bytes"] = r.capacity_bytes;
    m["used_bytes"] = r.used_bytes;
    m["objects"] = r.objects;
    m["last_seen_utc"] = r.last_seen_utc;
    m["last_verified_utc"] = r.last_verified_utc;
    m["pending_deletes"] = r.pending_deletes;
    m["retired"] = r.retired;
    m["reserve_bytes"] = r.reserve_bytes;
    m["space_measured_utc"] = r.space_measured_utc;
    m["pending_delete_bytes"] = r.pending_delete_bytes;
    m["reclaimable_bytes"] = r.reclaimable_bytes;
    m["verify_after_days"] = r.verify_after_days;
    m["oldest_check_utc"] = opt(r.oldest_check_utc);
    m["copies_overdue"] = r.copies_overdue;
    m["bytes_overdue"] = r.bytes_overdue;
    m["overdue_share"] = r.overdue_share;
    m["write_failed_utc"] = r.write_failed_utc;
    m["failing"] = r.failing;
    if (r.failing_reason) m["failing_reason"] = *r.failing_reason;
    if (r.fsck) {
      std::map<std::string, json::Value> f;
      f["partition"] = r.fsck->partition;
      f["code"] = r.fsck->code;
      f["verdict"] = r.fsck->verdict;
      if (!r.fsck->summary.empty()) f["summary"] = r.fsck->summary;
      if (!r.fsck->stderr_text.empty()) f["stderr"] = r.fsck->stderr_text;
      f["checked_utc"] = r.fsck->checked_utc;
      json::Value fv = json::Value::object();
      for (auto& [k, v] : f) fv[k] = std::move(v);
      m["fsck"] = std::move(fv);
    } else {
      m["fsck"] = nullptr;
    }
    m["unneeded_objects"] = opt(r.unneeded_objects);
    m["unneeded_bytes"] = opt(r.unneeded_bytes);
    m["only_copy_objects"] = opt(r.only_copy_objects);
    m["only_copy_bytes"] = opt(r.only_copy_bytes);
    m["only_copy_overdue"] = opt(r.only_copy_overdue);
    m["lacking_bytes"] = opt(r.lacking_bytes);
    m["fill_potential_bytes"] = opt(r.fill_potential_bytes);
    m["repair_objects"] = opt(r.repair_objects);
    m["fetch_objects"] = opt(r.fetch_objects);
    m["fetch_bytes"] = opt(r.fetch_bytes);
    json::Value row = json::Value::object();
    for (auto& [k, v] : m) row[k] = std::move(v);
    out.push_back(std::move(row));
  }
  return out;
}

bool DiskStatus::tie_before(const DiskStatus& a, const DiskStatus& b, std::string_view column, bool reverse) {
  auto key = [](const DiskStatus& r) {
    return std::tuple<std::string, std::string_view, std::string_view>(names::fold(r.label), r.label, r.pool);
  };
  bool flip = reverse && (column == "name" || column == "label");
  return flip ? key(b) < key(a) : key(a) < key(b);
}

}  // namespace brimlo
