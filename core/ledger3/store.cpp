#include "core/ledger3/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/hex.h"
#include "core/ledger3/store_files.h"
#include "core/record/pad.h"
#include "core/util.h"
#include "core/json_write.h"

namespace brimlo::ledger3 {

namespace fs = std::filesystem;

namespace store_files {

std::string seq16(uint64_t seq) { return fmt::format("{:016}", seq); }

fs::path device_dir(const fs::path& dir, const record::Id16& device) { return dir / record::hex16(device); }

Result<std::optional<std::vector<uint8_t>>> read_bounded(const fs::path& path, uint64_t max) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::vector<uint8_t>>();
    return Error::os(errno, fmt::format("read {}", path.string()));
  }
  std::vector<uint8_t> out;
  uint8_t buf[65536];
  while (out.size() <= max) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, max + 1 - out.size()));
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Error::os(err, fmt::format("read {}", path.string()));
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return std::optional<std::vector<uint8_t>>(std::move(out));
}

std::optional<crypto::Hash32> hash_from_hex(std::string_view text) {
  auto bytes = hex::decode(text);
  if (!bytes.ok() || bytes->size() != 32) return std::nullopt;
  crypto::Hash32 out;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

Status remove_file(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return Error::os(ec.value(), fmt::format("remove {}", path.string()));
  return {};
}

}  // namespace store_files

using namespace store_files;

namespace {

constexpr std::string_view kPushedFields[] = {"storages", "pruned", "prefix"};
Status read_map(const json::Fields& f, std::string_view name, bool required, std::map<std::string, uint64_t>& out) {
  const json::Value* v = BRIMLO_TRY(f.find(name));
  if (!v) {
    if (required) return Error::fmt("missing field `{}`", name);
    return {};
  }
  if (!v->is_object()) return json::invalid_type(*v, "a map");
  for (const auto& [k, value] : json::members(*v)) {
    uint64_t n = 0;
    BRIMLO_TRY(json::read_into(*value, n));
    out[std::string(k)] = n;
  }
  return {};
}

// Whether something can be examined at the path.
bool present(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  return !ec;
}

// A state file read and parsed by `parse`, or the empty value when it is absent;
// a damaged one is set aside and named.
template <typename T, typename Parse>
Result<T> read_state(const fs::path& path, Parse parse, std::vector<std::string>& damaged) {
  if (!present(path)) return T{};
  auto v = util::read_json<json::Value>(path);
  Result<T> parsed = v.ok() ? parse(*v) : Result<T>(std::move(v).error());
  if (parsed.ok()) return std::move(parsed).value();
  BRIMLO_TRY(ledger::set_aside(path));
  damaged.push_back(path.filename().string());
  return T{};
}

}  // namespace

json::Value PushedFile::to_json() const {
  json::Value v = json::Value::object();
  v["storages"] = json::object_of(storages);
  v["pruned"] = json::object_of(pruned);
  v["prefix"] = json::object_of(prefix);
  return v;
}

Result<PushedFile> PushedFile::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct PushedFile", kPushedFields, false));
  PushedFile p;
  BRIMLO_TRY(read_map(f, "storages", true, p.storages));
  BRIMLO_TRY(read_map(f, "pruned", false, p.pruned));
  BRIMLO_TRY(read_map(f, "prefix", false, p.prefix));
  return p;
}

Result<LedgerStore> LedgerStore::open(const fs::path& dir, const Id16& vault) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error::os(ec.value(), fmt::format("create {}", dir.string()));
  LedgerStore s;
  s.dir_ = dir;
  s.vault_ = vault;
  const fs::path heads = dir / "heads.json";
  s.heads_missing_ = !present(heads);
  s.heads_ = BRIMLO_TRY(read_state<ledger::Heads>(heads, ledger::heads_from_json, s.damaged_));
  s.pushed_ = BRIMLO_TRY(read_state<PushedFile>(dir / "pushed.json", PushedFile::from_json, s.damaged_));
  return s;
}

ledger::Head LedgerStore::head(const Id16& device) const {
  auto it = heads_.find(record::hex16(device));
  return it == heads_.end() ? ledger::Head{} : it->second;
}

void LedgerStore::set_head(const Id16& device, ledger::Head head) { heads_[record::hex16(device)] = std::move(head); }

Status LedgerStore::save_heads() const { return util::write_json(dir_ / "heads.json", ledger::heads_to_json(heads_)); }

Status LedgerStore::save_pushed() const { return util::write_json(dir_ / "pushed.json", pushed_.to_json()); }

std::vector<Id16> LedgerStore::devices() const {
  std::vector<Id16> out;
  // Only well-formed ids: a device id becomes a path component.
  for (const auto& [key, head] : heads_)
    if (auto id = record::parse_id16(key)) out.push_back(*id);
  return out;
}

Result<std::optional<Hash32>> LedgerStore::hash_at(const Id16& device, uint64_t seq) const {
  if (seq == 0) return std::optional<Hash32>();
  auto rec = BRIMLO_TRY(read_record(batch_path(device, seq)));
  if (rec) return std::optional<Hash32>(rec->hash);
  const ledger::Head h = head(device);
  if (h.base && h.base->seq == seq) return hash_from_hex(h.base->head_hash);
  return std::optional<Hash32>();
}

fs::path LedgerStore::batch_path(const Id16& device, uint64_t seq) const {
  return device_dir(dir_, device) / (seq16(seq) + "-0000.rec");
}

fs::path LedgerStore::pending_path(const fs::path& dir, const Id16& device, uint64_t seq) {
  return device_dir(dir, device) / "pending" / (seq16(seq) + ".pend");
}

Result<std::optional<SignedRecord>> LedgerStore::read_record(const fs::path& path) {
  auto bytes = BRIMLO_TRY(read_bounded(path, record::kMaxPart));
  if (!bytes) return std::optional<SignedRecord>();
  auto rec = SignedRecord::decode(*bytes);
  if (!rec.ok()) return rec.refusal().to_error().context(fmt::format("read {}", path.string()));
  return std::optional<SignedRecord>(std::move(rec).value());
}

Status LedgerStore::write_record(const fs::path& path, const SignedRecord& rec) {
  return util::write_atomic(path, rec.encode());
}

}  // namespace brimlo::ledger3
