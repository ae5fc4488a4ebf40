#include "core/membership3/store_writer.h"

#include "core/log.h"

namespace brimlo::membership3 {

namespace {

constexpr std::string_view kLog = "brimlo::membership3::store";

bool is_shared(Kind kind) { return kind == Kind::Epoch || kind == Kind::ShareEpoch; }

// Puts part 0 and, only when it was written now, the others. True when part 0
// was written now, false when an object of its name was already there.
Result<bool> put_parts(Storage& s, std::span<const NamedPart> parts) {
  if (!BRIMLO_TRY(s.put_if_absent(parts[0].first, parts[0].second))) return false;
  for (size_t i = 1; i < parts.size(); ++i) BRIMLO_TRY(s.put_if_absent(parts[i].first, parts[i].second));
  return true;
}

void remove_all(Storage& s, std::span<const NamedPart> parts) {
  for (const auto& [name, bytes] : parts) (void)s.remove(name);  // best effort: a leftover is only a stale copy
}

Error no_storage_took(Kind kind, Error cause) {
  return std::move(cause).context(fmt::format(
      "no storage took the {} record: it needs a storage that answers now; try again when one is reachable", kind));
}

}  // namespace

Error taken(std::string_view name, std::string_view on) {
  return Error(fmt::format("{} is already on {}: another device wrote it at the same time", name, on),
               ErrorKind::AlreadyExists);
}

bool is_taken(const Error& e) { return e.chain().front().kind == ErrorKind::AlreadyExists; }

Result<uint64_t> Writer::next_seq(const StreamRef& stream) const {
  const NoKeys keys;
  const NoTrust trust;
  const record::Acceptor acceptor(keys, trust, vault);
  std::vector<Storage*> all = storages;
  if (local) {
    all.push_back(local->mirror);
    all.push_back(local->outbox);
  }
  std::optional<uint64_t> highest;
  std::optional<Error> last;
  for (Storage* s : all) {
    auto h = record::RecordStore(*s, acceptor).highest_seq(stream);
    if (!h.ok()) {
      log::warn(kLog, "{} records not listed on {}: {:#}", stream.kind, s->name(), h.error());
      last = std::move(h).error();
      continue;
    }
    highest = std::max(highest.value_or(0), *h);
  }
  if (!highest) {
    Error cause = last ? std::move(*last) : Error("no storage");
    return std::move(cause).context(fmt::format("no storage could be read to number the {} record", stream.kind));
  }
  return *highest + 1;
}

Status Writer::seal_and_place(const record::RecordKeys& keys, const StreamRef& stream, uint64_t seq,
                              const record::KeyId& seal_key, std::span<const uint8_t> compressed) const {
  const record::DeviceSigner signer(signing_key, device);
  const record::RecordWriter writer(signer, keys, vault);
  auto sealed = BRIMLO_TRY(writer.seal_compressed(stream, seq, seq, seal_key, compressed));
  return place(stream, sealed.parts);
}

Status Writer::place(const StreamRef& stream, std::span<const NamedPart> parts) const {
  const bool outbox_first = !is_shared(stream.kind) && local.has_value();
  if (outbox_first) {
    if (parts.empty()) return {};
    auto mirrored = local->mirror->put_if_absent(parts[0].first, parts[0].second);
    if (!mirrored.ok()) return std::move(mirrored).error().context("keep the record on this device");
    if (!*mirrored) return taken(parts[0].first, local->mirror->name());
    for (size_t i = 1; i < parts.size(); ++i) {
      auto put = local->mirror->put_if_absent(parts[i].first, parts[i].second);
      if (!put.ok()) return std::move(put).error().context("keep the record on this device");
    }
    auto kept = put_parts(*local->outbox, parts);
    if (!kept.ok()) {
      remove_all(*local->mirror, parts);
      remove_all(*local->outbox, parts);
      return std::move(kept).error().context("keep the record for the storages on this device");
    }
    if (storages.empty()) return {};
  } else if (storages.empty()) {
    return no_storage_took(stream.kind, Error("no storage"));
  } else if (parts.empty()) {
    return {};
  }

  bool missed = false;
  bool took = false;
  std::optional<Error> last;
  for (Storage* s : storages) {
    auto put = put_parts(*s, parts);
    if (!put.ok()) {
      if (local)
        log::warn(kLog, "{} record not written to {} (it waits on this device): {:#}", stream.kind, s->name(),
                  put.error());
      missed = true;
      last = std::move(put).error();
      continue;
    }
    if (*put || took) {
      took = true;
      continue;
    }
    // Another record holds the number on the first storage that answered.
    if (outbox_first) {
      remove_all(*local->mirror, parts);
      remove_all(*local->outbox, parts);
    }
    return taken(parts[0].first, s->name());
  }
  if (!took && !outbox_first) return no_storage_took(stream.kind, last ? std::move(*last) : Error("no storage"));

  if (!local) {
    if (missed) log::warn(kLog, "a {} record is missing on a storage and this device keeps no copy for it", stream.kind);
    return {};
  }
  const bool must_wait = missed || local->storages_left_out;
  if (outbox_first) {
    if (!must_wait) remove_all(*local->outbox, parts);
    return {};
  }
  if (auto kept = put_parts(*local->mirror, parts); !kept.ok())
    log::debug(kLog, "{} record not kept locally: {:#}", stream.kind, kept.error());
  if (must_wait) {
    if (auto kept = put_parts(*local->outbox, parts); !kept.ok())
      log::warn(kLog, "{} record not kept for the storages: {:#}", stream.kind, kept.error());
  }
  return {};
}

}  // namespace brimlo::membership3
