// The journals of events waiting for the next batch.
#include <system_error>

#include "core/engine/ledger3_ops.h"
#include "core/ledger/shared.h"
#include "core/ledger3/envelope.h"
#include "core/record/kinds.h"
#include "core/util.h"

namespace brimlo::engine {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRawFields[] = {"code", "payload"};

fs::path pending3_path(const fs::path& home) { return home / "ledger" / "pending3.json"; }
fs::path deferred_path(const fs::path& home) { return home / "ledger" / "pending.json"; }

Result<ledger3::Event> event_from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct RawEvent", kRawFields, false));
  ledger3::RawEvent raw;
  BRIMLO_TRY(f.req("code", raw.tag));
  BRIMLO_TRY(f.req("payload", raw.body));
  ledger3::DecodedEvent decoded = raw.decode();
  if (decoded.fate != ledger3::EventFate::Decoded || !decoded.event)
    return Error::fmt("ledger event of code {} does not decode", raw.tag);
  return std::move(*decoded.event);
}

// Whether the journal exists at all: anything but absence is worth reading.
bool present(const fs::path& path) {
  std::error_code ec;
  (void)fs::symlink_status(path, ec);
  return !ec;
}

template <typename T, typename Decode>
std::pair<std::vector<T>, bool> load_journal(const fs::path& path, Decode decode) {
  if (!present(path)) return {{}, false};
  auto doc = util::read_json<json::Value>(path);
  std::vector<T> out;
  bool bad = !doc.ok() || !doc->is_array();
  if (!bad) {
    for (const json::Value& element : *doc) {
      auto e = decode(element);
      if (!e.ok()) {
        bad = true;
        break;
      }
      out.push_back(std::move(e).value());
    }
  }
  if (!bad) return {std::move(out), false};
  (void)ledger::set_aside(path);
  return {{}, true};
}

}  // namespace

Status write_pending3(const fs::path& home, const std::vector<ledger3::Event>& events) {
  const fs::path path = pending3_path(home);
  if (events.empty()) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) return Error(ec.message()).context(fmt::format("remove {}", path.string()));
    return {};
  }
  json::Value arr = json::Value::array();
  for (const ledger3::Event& e : events) {
    ledger3::RawEvent raw = e.to_raw();
    json::Value v = json::Value::object();
    v["code"] = raw.tag;
    v["payload"] = raw.body;
    arr.push_back(std::move(v));
  }
  return util::write_atomic(path, json::pretty(arr));
}

std::pair<std::vector<ledger3::Event>, bool> load_pending3(const fs::path& home) {
  return load_journal<ledger3::Event>(pending3_path(home), event_from_json);
}

std::pair<std::vector<ledger::Event>, bool> load_deferred(const fs::path& home) {
  return load_journal<ledger::Event>(deferred_path(home),
                                     [](const json::Value& v) { return ledger::event_from_json(v); });
}

void clear_deferred(const fs::path& home) {
  std::error_code ec;
  fs::remove(deferred_path(home), ec);
}

Status LedgerOps::defer_events() {
  if (!legacy_.empty()) {
    json::Value arr = json::Value::array();
    for (const ledger::Event& e : legacy_) arr.push_back(ledger::event_to_json(e));
    BRIMLO_TRY(util::write_atomic(deferred_path(host_.home()), json::pretty(arr)));
  } else {
    clear_deferred(host_.home());
  }
  return write_pending3(host_.home(), core_->pending);
}

}  // namespace brimlo::engine

namespace brimlo::engine {

bool LedgerOps::pending3_already_sealed(const std::vector<ledger3::Event>& events) const {
  auto me = record::parse_id16(host_.device_hex());
  if (!me) return false;
  const ledger::Head head = core_->store.head(*me);
  if (head.seq == 0 || head.seq <= head.dropped) return false;
  auto vault = record::parse_id16(host_.vault_hex());
  if (!vault) return false;
  std::vector<ledger3::RawEvent> remaining;
  for (const ledger3::Event& e : events) remaining.push_back(e.to_raw());
  const ledger3::OneSigner trust(host_.signing_key().verifying_key(), *me);
  for (uint64_t s = head.seq; s > head.dropped; --s) {
    auto rec = ledger3::LedgerStore::read_record(core_->store.batch_path(*me, s));
    if (!rec.ok() || !*rec) return false;
    auto key = key_for3((*rec)->key_id);
    if (!key) return false;
    auto batch = ledger3::check_batch_named(ledger3::envelope::storage_name(**rec), **rec, *vault, trust, &*key);
    if (!batch.ok() || !*batch) return false;
    const std::vector<ledger3::RawEvent>& held = (*batch)->events;
    // All that remains lies in this batch, in order.
    size_t i = 0;
    for (const ledger3::RawEvent& e : held)
      if (i < remaining.size() && e == remaining[i]) ++i;
    if (i == remaining.size()) return true;
    // Or this batch is exactly the tail of what remains.
    if (held.size() > remaining.size() || !std::equal(held.begin(), held.end(), remaining.end() - held.size()))
      return false;
    remaining.resize(remaining.size() - held.size());
    if (remaining.empty()) return true;
  }
  return false;
}

}  // namespace brimlo::engine
