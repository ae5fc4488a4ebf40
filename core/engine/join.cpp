#include "core/engine/join.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/engine/engine.h"
#include "core/engine/logged.h"
#include "core/engine/members3.h"
#include "core/kem.h"
#include "core/ledger/shared.h"
#include "core/log.h"
#include "core/logging/redact.h"
#include "core/membership3/session.h"
#include "core/names.h"
#include "core/passphrase.h"
#include "core/signing.h"
#include "core/storage.h"
#include "core/storage_wrappers.h"
#include "core/vault/records.h"
#include "core/vault/secrets.h"

namespace brimlo {
namespace engine::join {

json::Value PendingJoin::to_json() const {
  json::Value names = json::Value::array();
  for (const auto& s : storages) names.push_back(json::Value(s));
  return json::Value::object({{"storages", std::move(names)}, {"since_utc", json::Value(since_utc)}});
}

Result<PendingJoin> PendingJoin::from_json(const json::Value& v) {
  PendingJoin out;
  static constexpr std::string_view kOrder[] = {"storages", "since_utc"};
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct PendingJoin", kOrder, false));
  BRIMLO_TRY(f.req("storages", out.storages));
  BRIMLO_TRY(f.req("since_utc", out.since_utc));
  return out;
}

// The secret given with a storage, whatever reference its spec names.
StorageSpec::SecretLookup lookup_of(const std::optional<SecretText>& secret) {
  return [copy = secret](std::string_view) -> std::optional<SecretString> {
    if (!copy) return std::nullopt;
    return SecretString(std::string(copy->view()));
  };
}

namespace {

constexpr std::string_view kMeta = "vault/meta.json";

// What the probes share with the joining thread; it outlives whichever leaves last.
struct Answers {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::optional<Status>> results;
  size_t count = 0;
};

}  // namespace

Status probe_storage(const StorageSpec& spec, const std::optional<SecretText>& secret) {
  if (const auto* local = std::get_if<StorageSpec::LocalDir>(&spec.v)) {
    std::error_code ec;
    if (!std::filesystem::is_directory(local->path, ec))
      return Error::fmt("no directory {} on this device", local->path.string());
  }
  if (std::holds_alternative<StorageSpec::Pool>(spec.v)) return Error("disk pools are attached on each device");
  auto storage = BRIMLO_TRY(spec.open_with_options(lookup_of(secret), std::nullopt));
  auto meta = BRIMLO_TRY(storage->get(kMeta));
  if (!meta) return Error("holds no vault");
  return {};
}

std::vector<Status> reach_all(const std::vector<BundleStorage>& storages, const ReachOptions& options) {
  auto answers = std::make_shared<Answers>();
  answers->results.resize(storages.size());
  for (size_t i = 0; i < storages.size(); ++i) {
    // Each probe owns its spec, secret and probe; a late one touches only `answers`.
    std::thread([answers, i, probe = options.probe, spec = storages[i].spec, secret = storages[i].secret] {
      Status result = probe(spec, secret);
      std::lock_guard lock(answers->mu);
      answers->results[i] = std::move(result);
      ++answers->count;
      answers->cv.notify_all();
    }).detach();
  }
  const auto deadline = std::chrono::steady_clock::now() + options.deadline;
  std::unique_lock lock(answers->mu);
  answers->cv.wait_until(lock, deadline, [&] { return answers->count == storages.size(); });
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options.deadline).count();
  std::vector<Status> out;
  for (size_t i = 0; i < storages.size(); ++i) {
    if (answers->results[i]) {
      out.push_back(*answers->results[i]);
    } else {
      out.push_back(storage::network_unavailable(storages[i].spec.name(), fmt::format("no answer within {} s", seconds)));
    }
  }
  return out;
}

}  // namespace engine::join

namespace {

using engine::join::Bundle;
using engine::join::BundleStorage;

crypto::SigningKey copy_of(const crypto::SigningKey& k) { return crypto::SigningKey::from_bytes(k.to_bytes().span()).value(); }
kem::DecapsKey copy_of(const kem::DecapsKey& k) { return kem::DecapsKey::from_bytes(k.to_bytes().span()).value(); }

bool pending_kind(const StorageSpec& spec) {
  return std::holds_alternative<StorageSpec::S3>(spec.v) || std::holds_alternative<StorageSpec::Rclone>(spec.v);
}

vault::LocalVault description(const Id& vault_id, const crypto::SigningKey& signing, std::string_view name,
                              int64_t created_utc) {
  vault::LocalVault v;
  v.format_version = vault::kFormatVersion;
  v.vault_id = vault_id;
  v.device_id = Id::from_text_unchecked(ledger::device_id_for(signing.verifying_key()));
  v.device_name = std::string(name);
  v.created_utc = created_utc;
  v.member = false;
  return v;
}

engine::membership::VaultEpochs epochs_of(std::map<uint32_t, crypto::SecretKey> keys, kem::DecapsKey kem) {
  auto epochs = engine::membership::VaultEpochs::genesis(keys.at(0));
  epochs.keys = std::move(keys);
  epochs.kem = std::move(kem);
  return epochs;
}

// Keeps a storage's secret in the device's secret store under the name its spec asks for.
Status keep_secret(Engine& e, const StorageSpec& spec, const SecretText& secret) {
  std::string name = spec.name();
  if (const auto* s3 = std::get_if<StorageSpec::S3>(&spec.v); s3 && !s3->secret_ref.empty()) name = s3->secret_ref;
  const auto& lv = e.local_vault();
  auto store = BRIMLO_TRY(vault::SecretStore::load(e.home(), e.device_keys().master, lv.vault_id, lv.device_id));
  store.secrets.insert_or_assign(name, secret);
  e.forget_storages();
  return store.save(e.home(), e.device_keys().master, lv.vault_id, lv.device_id);
}

// Appends a storage to the configuration after the name check.
Status add_storage(Engine& e, const StorageSpec& spec, const std::optional<SecretText>& secret) {
  for (const auto& s : e.config().storages) {
    if (s.name() == spec.name()) return Error::fmt("a storage named {} already exists", spec.name());
  }
  if (secret) BRIMLO_TRY(keep_secret(e, spec, *secret));
  e.config().storages.push_back(spec);
  e.forget_storages();
  return e.config().save(e.home());
}

// Sets the device up from the bundle's keys alone; the next sync round finishes the join.
Result<Engine> pending_join(const std::filesystem::path& home, std::string_view name, std::string_view passphrase,
                            const Bundle& bundle, std::optional<crypto::SigningKey> signing,
                            std::optional<kem::DecapsKey> kem) {
  BRIMLO_TRY(crypto::check_passphrase(passphrase));
  BRIMLO_TRY(engine::ensure_no_vault(home));
  std::map<uint32_t, crypto::SecretKey> keys;
  for (const auto& e : *bundle.vault_epochs) {
    crypto::SecretKey key = BRIMLO_TRY(crypto::SecretKey::from_hex(e.key.view()));
    logging::redact::register_key(key.bytes());
    keys.insert_or_assign(e.epoch, std::move(key));
  }
  if (!keys.contains(0)) return Error("the pairing did not carry the vault key of epoch 0");
  const Id vault_id = BRIMLO_TRY(Id::from_hex(bundle.vault_id));
  crypto::SecretKey master = keys.at(0).clone();
  auto epochs = epochs_of(std::move(keys), kem ? std::move(*kem) : kem::DecapsKey::generate());
  BRIMLO_TRY(util::private_home(home));
  crypto::SigningKey key = signing ? std::move(*signing) : crypto::SigningKey::generate();
  auto vault = description(vault_id, key, name, util::now_utc());
  Engine e = BRIMLO_TRY(Engine::write_new(home, std::move(vault), vault::Keys{std::move(master), std::move(key)},
                                          passphrase, std::move(epochs)));
  engine::join::PendingJoin pending{{}, util::now_utc()};
  for (const auto& s : bundle.storages) {
    if (!pending_kind(s.spec)) continue;
    BRIMLO_TRY(add_storage(e, s.spec, s.secret));
    pending.storages.push_back(s.spec.name());
  }
  std::error_code ec;
  std::filesystem::create_directories(home / "state", ec);
  if (ec) return Error::os(ec.value(), fmt::format("create {}", (home / "state").string()));
  BRIMLO_TRY(util::write_json(Engine::pending_join_path(home), pending));
  return e;
}

}  // namespace

std::filesystem::path Engine::pending_join_path(const std::filesystem::path& home) {
  return home / "state" / "pending-join.json";
}

Result<Engine::Joined> Engine::join_paired(const std::filesystem::path& home, std::string_view device_name,
                                           std::string_view passphrase, const Bundle& bundle,
                                           crypto::SigningKey signing, kem::DecapsKey kem,
                                           const engine::join::ReachOptions& reach) {
  auto run = [&]() -> Result<Joined> {
    return join_paired_with(home, device_name, passphrase, bundle, std::move(signing), std::move(kem), reach);
  };
  return engine::logged<Joined>("join paired", run, [](const Joined& j) {
    return json::Value::object({{"vault", j.engine.local_vault().vault_id.str()},
                                {"device", j.engine.local_vault().device_id.str()}});
  });
}

Result<Engine::Joined> Engine::join_paired_with(const std::filesystem::path& home, std::string_view device_name,
                                                std::string_view passphrase, const Bundle& bundle,
                                                std::optional<crypto::SigningKey> signing,
                                                std::optional<kem::DecapsKey> kem,
                                                const engine::join::ReachOptions& reach) {
  // Every key the bundle carries stays out of the log from here on.
  logging::redact::register_secret(bundle.vault_key.view());
  for (const auto& s : bundle.storages) {
    if (s.secret) logging::redact::register_secret((*s.secret).view());
  }
  if (bundle.vault_epochs) {
    for (const auto& e : *bundle.vault_epochs) logging::redact::register_secret(e.key.view());
  }
  BRIMLO_TRY(names::check_display_name(device_name));
  const std::vector<Status> answers = engine::join::reach_all(bundle.storages, reach);

  std::vector<std::string> notes;
  auto unreachable = [&](size_t i, const Error& e) {
    notes.push_back(fmt::format("{}: not reachable here ({})", bundle.storages[i].spec.name(), e.full()));
  };
  for (size_t i = 0; i < bundle.storages.size(); ++i) {
    if (!answers[i].ok()) {
      unreachable(i, answers[i].error());
      continue;
    }
    const BundleStorage& through = bundle.storages[i];
    Engine e = BRIMLO_TRY(join_with_signer(home, device_name, passphrase, bundle.vault_key.view(),
                                           through.spec, through.secret, std::move(signing), std::move(kem)));
    if (e.local_vault().vault_id.str() != bundle.vault_id)
      return Error::fmt("storage {} holds another vault than the one paired with", through.spec.name());
    notes.push_back(fmt::format("{}: joined through it", through.spec.name()));
    for (size_t j = i + 1; j < bundle.storages.size(); ++j) {
      if (!answers[j].ok()) {
        unreachable(j, answers[j].error());
        continue;
      }
      auto added = e.add_storage_checked(bundle.storages[j].spec, bundle.storages[j].secret, false);
      if (added.ok()) {
        notes.push_back(fmt::format("{}: added", bundle.storages[j].spec.name()));
      } else {
        unreachable(j, added.error());
      }
    }
    return Joined{std::move(e), std::move(notes)};
  }

  const bool any_pending = std::any_of(bundle.storages.begin(), bundle.storages.end(),
                                       [](const BundleStorage& s) { return pending_kind(s.spec); });
  if (!bundle.vault_epochs || !any_pending) {
    std::string listed;
    for (const auto& n : notes) listed += (listed.empty() ? "" : "; ") + n;
    return Error::fmt(
        "none of the vault's storages can be reached from this device: {}. Add a storage both devices can reach (an "
        "S3 bucket or an rclone remote) on {} and pair again",
        listed.empty() ? "it has none" : listed, bundle.from);
  }
  Engine e = BRIMLO_TRY(pending_join(home, device_name, passphrase, bundle, std::move(signing), std::move(kem)));
  notes.push_back(
      "joined without reaching a storage: this device is set up with the vault's keys; the next sync (the background "
      "service does it) finishes joining as soon as a storage can be reached");
  return Joined{std::move(e), std::move(notes)};
}

Result<Engine> Engine::join_with_secret(const std::filesystem::path& home, std::string_view device_name,
                                        std::string_view passphrase, std::string_view vault_hex,
                                        const StorageSpec& spec, std::optional<SecretText> secret) {
  logging::redact::register_secret(vault_hex);
  if (secret) logging::redact::register_secret(secret->view());
  auto run = [&]() -> Result<Engine> {
    return join_with_signer(home, device_name, passphrase, vault_hex, spec, std::move(secret), std::nullopt,
                            std::nullopt);
  };
  return engine::logged<Engine>("join with secret", run, [](const Engine& e) {
    return json::Value::object({{"vault", e.local_vault().vault_id.str()}, {"device", e.local_vault().device_id.str()}});
  });
}

Result<Engine> Engine::join_with_signer(const std::filesystem::path& home, std::string_view device_name,
                                        std::string_view passphrase, std::string_view vault_hex,
                                        const StorageSpec& spec, std::optional<SecretText> secret,
                                        std::optional<crypto::SigningKey> signing, std::optional<kem::DecapsKey> kem) {
  BRIMLO_TRY(crypto::check_passphrase(passphrase));
  BRIMLO_TRY(names::check_display_name(device_name));
  BRIMLO_TRY(engine::ensure_no_vault(home));

  // Opened apart from any engine: there is none yet.
  auto storage = BRIMLO_TRY(spec.open_with_options(engine::join::lookup_of(secret), std::nullopt));
  auto meta_bytes = BRIMLO_TRY(storage->get("vault/meta.json"));
  if (!meta_bytes) return Error::fmt("storage {} holds no vault (no {})", spec.name(), "vault/meta.json");
  const std::string_view meta_text(reinterpret_cast<const char*>(meta_bytes->data()), meta_bytes->size());
  const vault::VaultMeta meta = BRIMLO_TRY(vault::VaultMeta::from_bytes(meta_text));
  BRIMLO_TRY(engine::check_format(meta.format_version));

  crypto::SecretKey k3 = BRIMLO_TRY(crypto::SecretKey::from_hex(vault_hex));
  logging::redact::register_key(k3.bytes());
  crypto::SigningKey signing_key = signing ? std::move(*signing) : crypto::SigningKey::generate();
  kem::DecapsKey kem_key = kem ? std::move(*kem) : kem::DecapsKey::generate();
  const auto vault16 = BRIMLO_TRY(engine::bin(meta.vault_id.str()));

  auto session = BRIMLO_TRY(membership3::Membership::join_in_vault(
      vault16, meta.vault_id.str(), {storage.get()}, std::make_shared<const crypto::SigningKey>(copy_of(signing_key)),
      std::make_shared<const kem::DecapsKey>(copy_of(kem_key)), std::move(k3)));
  if (session.devices.devices.empty())
    return Error::fmt("this vault key does not open the records on storage {}: check the vault words", spec.name());
  if (!session.vault_keys.k3_0()) return Error("the vault key of epoch 0 is not reached from these words");

  std::map<uint32_t, crypto::SecretKey> keys;
  for (const auto& [epoch, key] : session.vault_keys.all()) {
    logging::redact::register_key(key.bytes());
    keys.emplace(epoch, key.clone());
  }
  crypto::SecretKey master = keys.at(0).clone();
  auto epochs = epochs_of(std::move(keys), std::move(kem_key));
  BRIMLO_TRY(util::private_home(home));
  auto vault = description(meta.vault_id, signing_key, device_name, meta.created_utc);
  Engine e = BRIMLO_TRY(write_new(home, std::move(vault), vault::Keys{std::move(master), std::move(signing_key)},
                                  passphrase, std::move(epochs)));

  // The membership run enrols this device where the vault's other devices read.
  BRIMLO_TRY(e.add_storage_checked(spec, std::move(secret), false));
  BRIMLO_TRY(e.refresh_members());
  BRIMLO_TRY(e.pull_ledger3());
  BRIMLO_TRY(e.push_own_batches3());
  return e;
}

}  // namespace brimlo
