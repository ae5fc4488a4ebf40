#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <fstream>

namespace brimlo::testing {

TempDir::TempDir() {
  char tmpl[] = "/tmp/brimlo-test-XXXXXX";
  if (!mkdtemp(tmpl)) ADD_FAILURE() << "cannot make a temporary directory";
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& text) const {
  std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) ADD_FAILURE() << "cannot write " << (path_ / name);
}

}  // namespace brimlo::testing
