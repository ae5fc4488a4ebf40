#include "tests/support/testdata.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/hex.h"

namespace brimlo::testing {

std::string testdata_path(std::string_view name) {
  return std::string(BRIMLO_TESTDATA_DIR) + "/" + std::string(name);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

json::Value testdata_json(std::string_view name) {
  auto v = json::parse(read_file(testdata_path(name)));
  if (!v) {
    ADD_FAILURE() << "cannot parse " << name << ": " << v.error().full();
    return {};
  }
  return std::move(v).value();
}

json::Value json_doc(std::string_view text) {
  auto v = json::parse(text);
  if (!v) {
    ADD_FAILURE() << "cannot parse " << text << ": " << v.error().full();
    return {};
  }
  return std::move(v).value();
}

std::vector<uint8_t> unhex(std::string_view h) {
  auto v = hex::decode(h);
  if (!v) {
    ADD_FAILURE() << "bad hex in test: " << v.error().full();
    return {};
  }
  return std::move(v).value();
}

std::string to_hex(const std::vector<uint8_t>& b) { return hex::encode(b); }

std::string run_capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "cannot run " << command;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  EXPECT_EQ(rc, 0) << command;
  return out;
}

}  // namespace brimlo::testing
