// Mailbox runs between disks: the settings `config.json` keeps under "mailbox".
#pragma once

#include <vector>

#include "core/freespace.h"
#include "core/json.h"

namespace brimlo {

struct MailboxSettings {
  bool enabled = true;
  std::vector<MinFree> keep_free;

  bool is_default() const { return enabled && keep_free.empty(); }
  friend bool operator==(const MailboxSettings&, const MailboxSettings&) = default;
  // `keep_free` only when not empty, as setting texts.
  json::Value to_json() const;
  static Result<MailboxSettings> from_json(const json::Value& v);
};

}  // namespace brimlo
