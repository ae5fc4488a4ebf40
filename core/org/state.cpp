#include "core/org/state.h"

#include <array>

#include "core/util.h"

namespace brimlo::org {
namespace {

constexpr std::array<std::string_view, 6> kMemberFields{"device", "user", "name", "added_utc", "added_by", "platform"};
constexpr std::array<std::string_view, 9> kRosterFields{"org_id",     "seq",     "previous_hash",
                                                        "manifest_seq", "issuer", "issued_utc",
                                                        "members",    "removed", "policy"};
constexpr std::array<std::string_view, 10> kStateFields{
    "org_id", "name",          "root_pubkey_hex", "manifests",   "roster",
    "roster_history", "log", "manifest_hash",   "roster_hash", "log_hashes"};

}  // namespace

Result<Member> Member::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct Member", kMemberFields, false));
  Member m;
  BRIMLO_TRY(f.req("device", m.device));
  BRIMLO_TRY(f.req("user", m.user));
  return m;
}

Result<Roster> Roster::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct Roster", kRosterFields, false));
  Roster r;
  BRIMLO_TRY(f.req("members", r.members));
  return r;
}

Result<OrgState> OrgState::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct OrgState", kStateFields, false));
  // The records this copy does not keep yet must still be there.
  for (std::string_view name : {"org_id", "name", "root_pubkey_hex", "manifests"}) BRIMLO_TRY(f.required(name));
  OrgState s;
  BRIMLO_TRY(f.req("name", s.name));
  BRIMLO_TRY(f.opt("roster", s.roster));
  return s;
}

std::optional<OrgState> OrgState::load(const std::filesystem::path& home) {
  auto state = util::read_json<OrgState>(home / kStateFile);
  if (!state.ok()) return std::nullopt;
  return std::move(state).value();
}

}  // namespace brimlo::org
