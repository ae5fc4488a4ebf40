#include "core/record/store.h"

#include <algorithm>

namespace brimlo::record {

Result<std::vector<Listed>> RecordStore::list_after(const StreamRef& stream, uint64_t after) const {
  auto prefix = stream.prefix();
  if (!prefix) return Error::fmt("{} stream without its epoch or recipient", stream.kind);
  // The name part 9999 of record `after` would have: every part of that record
  // and of earlier ones sorts before it, every part of a later one after it.
  std::string start = fmt::format("{}{:016}-9999.rec", *prefix, after);
  // Storages list whole directories; a checkpoint prefix goes on into the file
  // name ("checkpoint-"), which the names' parsing then tells apart.
  std::string_view dir = *prefix;
  dir = dir.substr(0, dir.rfind('/') + 1);
  auto names = BRIMLO_TRY(storage_.list_after(dir, start));

  std::vector<Listed> out;
  const bool scoped = kind_has_scope(stream.kind);
  for (auto& name : names) {
    auto parsed = RecordName::parse_as(stream.kind, name);
    if (!parsed || parsed->seq <= after || (scoped && parsed->scope != stream.scope)) continue;
    if (!out.empty() && out.back().seq == parsed->seq)
      out.back().names.push_back(std::move(name));
    else
      out.push_back(Listed{{std::move(name)}, parsed->seq});
  }
  std::stable_sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) { return a.seq < b.seq; });
  return out;
}

Result<uint64_t> RecordStore::highest_seq(const StreamRef& stream) const {
  auto listed = BRIMLO_TRY(list_after(stream, 0));
  return listed.empty() ? uint64_t{0} : listed.back().seq;
}

Result<Either<std::vector<NamedPart>, Refused>> RecordStore::fetch(const Listed& listed) const {
  using Fetched = Either<std::vector<NamedPart>, Refused>;
  std::vector<NamedPart> parts;
  for (const auto& name : listed.names) {
    auto bytes = storage_.get_bounded(name, kMaxPartBytes);
    if (!bytes.ok()) {
      if (!bytes.error().has(ErrorKind::TooLarge)) return std::move(bytes).error();
      auto guess = provisional_name(name);
      return Fetched(refused(name, nullptr, guess ? &*guess : nullptr, Junk(Junk::Reason::OversizePart)));
    }
    // Deleted since the listing: the acceptor counts what remains.
    if (!bytes.value()) continue;
    parts.emplace_back(name, std::move(*bytes.value()));
  }
  return Fetched(std::move(parts));
}

Refused RecordStore::vanished(const Listed& listed) {
  return Refused{listed.names.empty() ? std::string() : listed.names.front(), Incomplete{0, 0}, listed.seq,
                 std::nullopt, 0};
}

}  // namespace brimlo::record
