// Checking one attached disk against the pool index: copies the index places
// there are checked (size, and in full mode the hash against the name), damaged
// and missing ones dropped, and unlisted pack and chunk files taken in.
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <variant>

#include "core/activity.h"
#include "core/hex.h"
#include "core/parverify_run.h"
#include "core/pool.h"
#include "core/storage_files.h"
#include "core/util.h"

namespace brimlo {
namespace {

enum class Verdict { Good, Bad, Missing, Take };

struct CopyCheck {
  std::string key;
  uint64_t size = 0;
};

struct Candidate {
  std::string key;
  std::filesystem::path path;
  uint64_t size = 0;
};

// Whether the file's hash, read back now, is its name.
bool hashes_to_name(const std::filesystem::path& path, std::string_view key) {
  auto h = pool::read_back_hash(path);
  return h.ok() && hex::encode(*h) == pool::key_name(key);
}

// Runs the jobs with `lanes` readers; `check` on the readers, `apply` in order here.
template <typename Check, typename Apply>
void run_checks(size_t count, uint32_t lanes, const std::vector<uint64_t>& weights, Check check, Apply apply) {
  if (count == 0) return;
  std::vector<parverify::Job> jobs(count);
  for (size_t i = 0; i < count; ++i) jobs[i] = parverify::Job{i, 0, weights[i]};
  parverify::LanePlan plan{static_cast<uint32_t>(std::min<size_t>(std::max<uint32_t>(lanes, 1), count))};
  parverify::run_ordered(
      std::span<const parverify::Job>(jobs), std::span<const parverify::LanePlan>(&plan, 1),
      [&](size_t i) { return check(i); }, [](size_t, auto&& r) { return std::move(r); },
      [&](size_t i, auto&& r) { return apply(i, std::move(r)); });
}

}  // namespace

Result<VerifyOutcome> PoolStorage::verify_disk(std::string_view disk_id_view, bool full) {
  std::lock_guard lock(mu_);
  std::string disk_id(disk_id_view);
  auto found = attached(st_);
  auto m = found.find(disk_id);
  if (m == found.end()) return Error("disk is not attached");
  const std::filesystem::path mount = m->second;
  if (!marker_matches(mount, disk_id)) return Error::fmt("the marker at {} does not match this disk", mount.string());

  VerifyOutcome out;
  std::vector<CopyCheck> checks;
  std::vector<uint64_t> weights;
  uint64_t total = 0;
  for (const auto& [key, e] : st_.index.objects) {
    if (!e.holds(disk_id)) continue;
    checks.push_back(CopyCheck{key, e.size});
    weights.push_back(full ? e.size : 1);
    total += e.size;
  }
  activity::set_current_total(total);
  uint32_t lanes = lanes_for(verify_setting_, mount).first;
  int64_t now = util::now_utc();

  // A refused key stops the run; the verdicts before it stay applied.
  std::optional<Error> failure;
  using CheckResult = std::variant<Verdict, Error>;
  run_checks(
      checks.size(), lanes, weights,
      [&](size_t i) -> CheckResult {
        const CopyCheck& c = checks[i];
        auto path = data_path(mount, c.key);
        if (!path.ok()) return std::move(path).error();
        struct stat st {};
        if (::stat(path->c_str(), &st) != 0) return Verdict::Missing;
        if (static_cast<uint64_t>(st.st_size) != c.size) return Verdict::Bad;
        if (!full) return Verdict::Good;
        return hashes_to_name(*path, c.key) ? Verdict::Good : Verdict::Bad;
      },
      [&](size_t i, CheckResult&& r) {
        const CopyCheck& c = checks[i];
        activity::advance_current(c.size);
        if (auto* err = std::get_if<Error>(&r)) {
          failure = std::move(*err);
          return false;
        }
        auto it = st_.index.objects.find(c.key);
        auto drop = [&] {
          if (it != st_.index.objects.end() && !it->second.remove_holder(disk_id)) st_.index.objects.erase(it);
        };
        switch (std::get<Verdict>(r)) {
          case Verdict::Good:
            ++out.objects_checked;
            out.bytes_checked += c.size;
            if (full && it != st_.index.objects.end()) it->second.checked[disk_id] = now;
            break;
          case Verdict::Bad:
            out.bad.push_back(c.key);
            drop();
            if (auto path = data_path(mount, c.key); path.ok()) (void)::unlink(path->c_str());
            break;
          default:
            out.missing.push_back(c.key);
            drop();
            break;
        }
        return true;
      });
  if (failure) return std::move(*failure);

  std::vector<Candidate> candidates;
  for (const char* top : {"packs", "chunks"}) {
    std::filesystem::path dir = mount / "brimlo" / top;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    storage::walk_files(dir, top, [&](std::string key, const std::filesystem::path& path) {
      struct stat fst {};
      uint64_t size = ::lstat(path.c_str(), &fst) == 0 ? static_cast<uint64_t>(fst.st_size) : 0;
      candidates.push_back(Candidate{std::move(key), path, size});
    });
  }
  std::erase_if(candidates, [&](const Candidate& c) {
    auto it = st_.index.objects.find(c.key);
    return it != st_.index.objects.end() && it->second.holds(disk_id);
  });
  weights.clear();
  for (const auto& c : candidates) weights.push_back(full ? std::max<uint64_t>(c.size, 1) : 1);
  run_checks(
      candidates.size(), lanes, weights,
      [&](size_t i) { return !full || hashes_to_name(candidates[i].path, candidates[i].key); },
      [&](size_t i, bool take) {
        const Candidate& c = candidates[i];
        if (!take) {
          out.bad.push_back(c.key);
          (void)::unlink(c.path.c_str());
          return true;
        }
        auto [it, added] = st_.index.objects.try_emplace(c.key);
        if (added) {
          it->second.disk = disk_id;
          it->second.size = c.size;
        } else {
          it->second.add_holder(disk_id);
        }
        if (full) it->second.checked[disk_id] = now;
        ++out.adopted;
        ++out.objects_checked;
        out.bytes_checked += c.size;
        return true;
      });

  uint64_t used = 0;
  for (const auto& [key, e] : st_.index.objects)
    if (e.holds(disk_id)) used += e.size;
  if (auto d = st_.index.disks.find(disk_id); d != st_.index.disks.end()) {
    d->second.used_bytes = used;
    d->second.last_verified_utc = now;
    d->second.last_seen_utc = now;
  }
  measure_now(st_.index.disks, disk_id, mount);
  st_.dirty_disks.insert(disk_id);
  BRIMLO_TRY(save_index(st_));
  return out;
}

}  // namespace brimlo
