#include "cli/cases/storage_specs.h"

#include <gtest/gtest.h>

namespace brimlo::cli::cases {
namespace {

StorageCmd::AddS3 s3(std::optional<std::string> storage_class, bool cold = false) {
  StorageCmd::AddS3 c;
  c.name = "b2";
  c.endpoint = "https://s3.example//";
  c.bucket = "bk";
  c.prefix = "//a//b/";
  c.access_key_id = "AK";
  c.storage_class = std::move(storage_class);
  c.cold = cold;
  return c;
}

TEST(StorageSpecs, S3ColdFromTheClassAndItsTexts) {
  const struct {
    std::optional<std::string> storage_class;
    bool flag;
    bool cold;
  } cases[] = {
      {std::nullopt, false, false}, {std::nullopt, true, true},      {"DEEP_ARCHIVE", false, true},
      {"GLACIER_IR", false, true},  {"STANDARD_IA", false, false},  {"deep_archive", false, false},
      {"STANDARD", true, true},
  };
  for (const auto& c : cases) {
    auto spec = std::get<StorageSpec::S3>(s3_spec(s3(c.storage_class, c.flag)).v);
    EXPECT_EQ(spec.cold, c.cold) << c.storage_class.value_or("-") << " " << c.flag;
    EXPECT_EQ(spec.storage_class, c.storage_class);
  }
  auto cmd = s3(std::nullopt);
  auto path_style = std::get<StorageSpec::S3>(s3_spec(cmd).v);
  EXPECT_EQ(path_style.endpoint, "https://s3.example");
  EXPECT_EQ(path_style.prefix, "a//b") << "only the outer slashes go";
  EXPECT_EQ(path_style.secret_ref, "");
  EXPECT_TRUE(path_style.path_style);
  EXPECT_FALSE(path_style.allow_insecure_http);
  cmd.virtual_host = true;
  cmd.insecure_http = true;
  auto virtual_host = std::get<StorageSpec::S3>(s3_spec(cmd).v);
  EXPECT_FALSE(virtual_host.path_style);
  EXPECT_TRUE(virtual_host.allow_insecure_http);
}

TEST(StorageSpecs, PoolKeepsAtLeastOneCopy) {
  StorageCmd::AddPool cmd{.name = "shelf", .place = "attic", .reserve_percent = 7, .scan_root = {"/media"}, .copies = 0};
  auto pool = std::get<StorageSpec::Pool>(pool_spec(cmd).v);
  EXPECT_EQ(pool.copies, 1u);
  EXPECT_EQ(pool.verify_after_days, 180u);
  EXPECT_EQ(pool.min_reserve_bytes, 2'147'483'648u);
  EXPECT_EQ(pool.reserve_percent, 7u);
  EXPECT_EQ(pool.place, "attic");
  EXPECT_EQ(pool.scan_roots, (std::vector<std::filesystem::path>{"/media"}));
  EXPECT_TRUE(pool.disks.empty());
  cmd.copies = 3;
  EXPECT_EQ(std::get<StorageSpec::Pool>(pool_spec(cmd).v).copies, 3u);
}

TEST(StorageSpecs, LocalPathIsTakenFromHere) {
  StorageCmd::AddLocal cmd{.name = "nas", .path = "backups/../nas", .cold = true, .place = "office"};
  auto dir = std::get<StorageSpec::LocalDir>(local_spec(cmd).v);
  EXPECT_EQ(dir.path, std::filesystem::current_path() / "nas");
  EXPECT_TRUE(dir.cold);
  EXPECT_FALSE(dir.carrier);
  EXPECT_EQ(dir.place, "office");
  EXPECT_FALSE(dir.min_free);
  cmd.path = "/mnt/nas";
  EXPECT_EQ(std::get<StorageSpec::LocalDir>(local_spec(cmd).v).path, "/mnt/nas");
}

}  // namespace
}  // namespace brimlo::cli::cases
