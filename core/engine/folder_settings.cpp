#include "core/engine/folder_settings.h"

#include "core/engine/engine.h"

namespace brimlo::engine {

Result<fsmeta::MetaSettings> folder_settings(const Engine& e, std::string_view folder) {
  auto [record, dir] = BRIMLO_TRY(e.resolve_folder(folder));
  const vault::FolderMount* mount = e.folder_mount(record.folder_id.str());
  return mount ? mount->meta : fsmeta::MetaSettings{};
}

Status set_folder_settings(Engine& e, std::string_view folder, const fsmeta::MetaSettings& settings) {
  return e.exclusive([&](Engine& locked) -> Status {
    auto [record, dir] = BRIMLO_TRY(locked.resolve_for_write(folder));
    const std::string id = record.folder_id.str();
    for (auto& mount : locked.config().folders)
      if (mount.folder_id == id) mount.meta = settings;
    return locked.config().save(locked.home());
  });
}

}  // namespace brimlo::engine
