// The device's own copy of its organisation's state, `org-state.json`. Held
// here only as far as the engine reads it so far: the current roster's
// members, each device with the user it belongs to.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace brimlo::org {

inline constexpr std::string_view kStateFile = "org-state.json";

struct Member {
  std::string device;  // device id text
  std::string user;

  static Result<Member> from_json(const json::Value& v);
};

struct Roster {
  std::vector<Member> members;

  static Result<Roster> from_json(const json::Value& v);
};

struct OrgState {
  std::string name;
  std::optional<Roster> roster;  // none while the organisation has no roster

  // None when the file is missing, cannot be read or does not parse: the
  // device then knows no organisation.
  static std::optional<OrgState> load(const std::filesystem::path& home);
  static Result<OrgState> from_json(const json::Value& v);
};

}  // namespace brimlo::org
