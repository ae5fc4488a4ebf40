#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace brimlo::testing {

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "brimlo-test-XXXXXX").string();
  if (!::mkdtemp(templ.data())) ADD_FAILURE() << "mkdtemp failed";
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace brimlo::testing
