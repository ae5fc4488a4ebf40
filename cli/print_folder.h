// Text forms of the folder commands' results: file and folder listings, the
// metadata settings, the note on files set aside, and the folder-safety view
// and status lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"

namespace brimlo {
namespace engine {
struct FileEntry;
}
namespace fsmeta {
struct MetaSettings;
}
}  // namespace brimlo

namespace brimlo::cli {

// A member of a JSON object as the printers read an answer: its text, or empty
// when it is missing or not a text; its unsigned number, or 0.
std::string text_of(const json::Value& v, const char* key);
uint64_t count_of(const json::Value& v, const char* key);

// One line per file: state, size, printable path, link target, pin.
std::string file_list_text(const std::vector<engine::FileEntry>& files);
// One line per folder row {"id", "name", "path"}.
std::string folder_list_text(const std::vector<json::Value>& rows);
// "permissions on\nsymlinks on\nxattrs on\nownership off".
std::string meta_settings_text(const fsmeta::MetaSettings& settings);

// " (N files moved to kept-aside/ in the device directory or put back: a, b)",
// empty for no paths.
std::string kept_aside_text(const std::vector<std::string>& paths);

// The view of a folder's safety answer: mode and guard, pause, held deletions,
// changes not published and not applied; no trailing white space.
std::string folder_safety_view(const json::Value& answer);
// Zero to four indented lines on one folder of the status JSON.
std::string folder_safety_lines(const json::Value& folder);

}  // namespace brimlo::cli
