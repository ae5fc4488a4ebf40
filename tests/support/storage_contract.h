// The contract every `Storage` keeps, written once as a parameterised suite.
// A backend joins it with
//   INSTANTIATE_TEST_SUITE_P(Name, StorageContract, ::testing::Values(ContractBackend{...}), contract_name);
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/storage.h"
#include "tests/support/tempdir.h"

namespace brimlo::testing {

struct ContractBackend {
  std::string name;
  // Opens the storage on a directory; two opens of one directory share objects
  // when `across_processes` is true.
  std::function<std::unique_ptr<Storage>(const std::filesystem::path& dir)> open;
  bool across_processes = true;
  // Chunk keys are answered from packs: a chunk is at most one sealed chunk
  // object long, and `put_pack` writes packs instead of chunk objects.
  bool chunks_in_packs = false;
};

class StorageContract : public ::testing::TestWithParam<ContractBackend> {
 protected:
  void SetUp() override;
  TempDir dir_;
  std::unique_ptr<Storage> store_;
};

inline void PrintTo(const ContractBackend& b, std::ostream* os) { *os << b.name; }
std::string contract_name(const ::testing::TestParamInfo<ContractBackend>& info);

}  // namespace brimlo::testing
