// Shared test helpers: the standards' vectors beside the checkout, hex and files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace brimlo::testing {

std::string testdata_path(std::string_view name);
std::string read_file(const std::string& path);
// Parses a vector file with the project's own JSON reader.
json::Value testdata_json(std::string_view name);
// Parses JSON text written in a test; fails the test when it does not parse.
json::Value json_doc(std::string_view text);
std::vector<uint8_t> unhex(std::string_view hex);
std::string to_hex(const std::vector<uint8_t>& b);
// Runs a command, returning its standard output; fails the test on a non-zero exit.
std::string run_capture(const std::string& command);

}  // namespace brimlo::testing
