# All *_test.cpp files form one GoogleTest program; CTest runs its tests in parallel.
find_package(GTest REQUIRED)
include(GoogleTest)
file(GLOB_RECURSE TEST_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/core/*_test.cpp ${CMAKE_SOURCE_DIR}/cli/*_test.cpp ${CMAKE_SOURCE_DIR}/tests/*_test.cpp)
file(GLOB TEST_SUPPORT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
add_executable(brimlo_tests ${TEST_SOURCES} ${TEST_SUPPORT})
target_compile_options(brimlo_tests PRIVATE ${BRIMLO_WARNINGS})
# The absolute paths go only to the two files that read them: on every file they
# would make each checkout's objects differ and miss the shared compiler cache.
set_property(SOURCE ${CMAKE_SOURCE_DIR}/tests/support/testdata.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS BRIMLO_TESTDATA_DIR="${BRIMLO_SHARED_DIR}/testdata")
set_property(SOURCE ${CMAKE_SOURCE_DIR}/cli/commands/root_test.cpp ${CMAKE_SOURCE_DIR}/cli/entry_test.cpp
  ${CMAKE_SOURCE_DIR}/cli/cases/vault_test.cpp ${CMAKE_SOURCE_DIR}/cli/cases/folder_test.cpp
  ${CMAKE_SOURCE_DIR}/cli/cases/storage_test.cpp ${CMAKE_SOURCE_DIR}/tests/cli_e2e_test.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS BRIMLO_BINARY="$<TARGET_FILE:brimlo>")
target_link_libraries(brimlo_tests PRIVATE brimlo_cli OpenSSL::Crypto GTest::gtest GTest::gmock GTest::gtest_main)
add_dependencies(brimlo_tests brimlo)
gtest_discover_tests(brimlo_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
  PROPERTIES TIMEOUT 600)
