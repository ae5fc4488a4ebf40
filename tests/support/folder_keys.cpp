#include "tests/support/folder_keys.h"

#include <cstdlib>

namespace brimlo::testing {

vault::FolderKeys folder_keys(char key0, const std::map<uint32_t, char>& later) {
  vault::FolderRecord r;
  r.folder_id = Id::from_text_unchecked(std::string(kTestFolderId));
  r.name = "Docs";
  r.key_hex = SecretText(std::string(64, key0));
  for (auto [epoch, fill] : later) r.epoch_keys.emplace(epoch, SecretText(std::string(64, fill)));
  auto keys = r.keys();
  if (!keys.ok()) std::abort();  // fixed keys always make folder keys
  return std::move(keys).value();
}

}  // namespace brimlo::testing
