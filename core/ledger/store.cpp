#include "core/ledger/store.h"

#include <fstream>
#include <system_error>

namespace brimlo::ledger {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kPushedFields[] = {"pruned", "storages"};

}  // namespace

bool examinable(const fs::path& p) {
  std::error_code ec;
  (void)fs::symlink_status(p, ec);
  return !ec;
}

// A damaged or planted file must not make us allocate without limit.
Result<std::string> read_bounded_file(const fs::path& path, uint64_t bound) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return Error::os(errno ? errno : EIO);
  auto end = in.tellg();
  if (end < 0) return Error::os(EIO);
  uint64_t size = static_cast<uint64_t>(end);
  if (size > bound) return Error(fmt::format("file larger than {} bytes", bound), ErrorKind::TooLarge);
  std::string text(size, '\0');
  in.seekg(0);
  if (!in.read(text.data(), static_cast<std::streamsize>(size))) return Error::os(EIO);
  return text;
}

namespace {

Result<std::map<std::string, uint64_t>> read_numbers(const json::Value& v) {
  if (!v.is_object()) return json::invalid_type(v, "a map");
  std::map<std::string, uint64_t> out;
  for (const auto& [name, value] : json::members(v)) {
    uint64_t n = 0;
    BRIMLO_TRY(json::read_into(*value, n));
    out[std::string(name)] = n;
  }
  return out;
}

// Reads a state file of the store, setting it aside when it cannot be read.
// Gives none for an absent or damaged file; fails only when setting aside fails.
template <typename T, typename Parse>
Result<std::optional<T>> read_state(const fs::path& path, Parse parse, std::vector<std::string>& damaged) {
  if (!examinable(path)) return std::optional<T>();
  Result<T> value = [&]() -> Result<T> {
    auto text = BRIMLO_TRY(read_bounded_file(path, kMaxLedgerFile));
    auto v = BRIMLO_TRY(json::parse(text));
    return parse(v);
  }();
  if (value.ok()) return std::optional<T>(std::move(value).value());
  BRIMLO_TRY(set_aside(path));
  damaged.push_back(path.filename().string());
  return std::optional<T>();
}

std::string padded(uint64_t seq) { return fmt::format("{:016}", seq); }

}  // namespace

bool is_device_dir_name(std::string_view device) {
  if (device.size() != 32) return false;
  for (char c : device)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Result<PushedFile> PushedFile::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct PushedFile", kPushedFields, false));
  PushedFile p;
  const json::Value* pruned = BRIMLO_TRY(f.required("pruned"));
  const json::Value* storages = BRIMLO_TRY(f.required("storages"));
  p.pruned = BRIMLO_TRY(read_numbers(*pruned));
  p.storages = BRIMLO_TRY(read_numbers(*storages));
  return p;
}

Result<LedgerStore> LedgerStore::open(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error::os(ec.value(), fmt::format("create {}", dir.string()));
  LedgerStore s;
  s.dir_ = dir;
  const fs::path heads = dir / "heads.json";
  s.heads_absent_ = !examinable(heads);
  auto read = BRIMLO_TRY(read_state<Heads>(heads, heads_from_json, s.damaged_));
  if (read) s.heads_ = std::move(*read);
  auto pushed = BRIMLO_TRY(read_state<PushedFile>(dir / "pushed.json", PushedFile::from_json, s.damaged_));
  if (pushed) s.pushed_ = std::move(*pushed);
  return s;
}

std::vector<std::string> LedgerStore::devices() const {
  std::vector<std::string> out;
  out.reserve(heads_.size());
  for (const auto& [device, _] : heads_) out.push_back(device);
  return out;
}

fs::path LedgerStore::batch_path(std::string_view device, uint64_t seq) const {
  return dir_ / std::string(device) / (padded(seq) + ".json");
}

fs::path LedgerStore::checkpoint_path(std::string_view device, uint64_t seq) const {
  return dir_ / std::string(device) / ("checkpoint-" + padded(seq) + ".json");
}

namespace {

// A batch or checkpoint file: none when absent, else "read {}" or "parse {}".
template <typename T>
Result<std::optional<T>> read_ledger_file(const fs::path& path) {
  if (!examinable(path)) return std::optional<T>();
  auto text = BRIMLO_TRY_CTX(read_bounded_file(path, kMaxLedgerFile), fmt::format("read {}", path.string()));
  auto parsed = BRIMLO_TRY_CTX(T::parse(text), fmt::format("parse {}", path.string()));
  return std::optional<T>(std::move(parsed));
}

}  // namespace

Result<std::optional<SignedBatch>> LedgerStore::get(std::string_view device, uint64_t seq) const {
  if (!is_device_dir_name(device)) return std::optional<SignedBatch>();
  return read_ledger_file<SignedBatch>(batch_path(device, seq));
}

Result<std::optional<SignedCheckpoint>> LedgerStore::get_checkpoint(std::string_view device, uint64_t seq) const {
  if (!is_device_dir_name(device)) return std::optional<SignedCheckpoint>();
  return read_ledger_file<SignedCheckpoint>(checkpoint_path(device, seq));
}

}  // namespace brimlo::ledger
