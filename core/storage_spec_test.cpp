#include "core/storage_spec.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/tempdir.h"

namespace brimlo {
namespace {

// A `config.json` fragment with one storage of each kind, as the writer lays it out.
constexpr std::string_view kConfig = R"({
  "storages": [
    {
      "kind": "local-dir",
      "name": "nas",
      "path": "/Volumes/Backup/vault",
      "cold": false,
      "carrier": false,
      "place": "office",
      "min_free": "2.5%"
    },
    {
      "kind": "s3",
      "name": "bucket",
      "endpoint": "https://s3.example.com",
      "region": "eu-west-1",
      "bucket": "photos",
      "prefix": "brimlo",
      "access_key_id": "AKIA0000",
      "secret_ref": "",
      "path_style": false,
      "storage_class": null,
      "cold": true,
      "place": "",
      "allow_insecure_http": true
    },
    {
      "kind": "rclone",
      "name": "drive",
      "remote": "work:backups/vault",
      "cold": false,
      "place": "cloud"
    },
    {
      "kind": "pool",
      "name": "disks",
      "place": "home",
      "reserve_percent": 10,
      "min_reserve_bytes": 1000000000,
      "disks": [
        {
          "id": "0123456789abcdef0123456789abcdef",
          "label": "red",
          "last_mount": "/Volumes/red",
          "capacity_bytes": 4000000000000,
          "used_bytes": 12,
          "last_seen_utc": 1700000000,
          "last_verified_utc": 0,
          "retired": false,
          "place": "attic",
          "free_bytes": 3000000000000,
          "space_measured_utc": 1700000001,
          "write_failed_utc": 1700000002
        },
        {
          "id": "fedcba9876543210fedcba9876543210",
          "label": "blue",
          "last_mount": null,
          "capacity_bytes": 0,
          "used_bytes": 0,
          "last_seen_utc": 0,
          "last_verified_utc": 0,
          "retired": true,
          "free_bytes": 0,
          "space_measured_utc": 0
        }
      ],
      "scan_roots": [
        "/media/user"
      ],
      "copies": 2,
      "verify_after_days": 90
    }
  ]
})";

std::vector<StorageSpec> read_specs(std::string_view text) {
  auto j = json::parse(text);
  EXPECT_TRUE(j.ok());
  auto specs = StorageSpec::list_from_json((*j)["storages"]);
  EXPECT_TRUE(specs.ok()) << specs.error().full();
  return specs.ok() ? *specs : std::vector<StorageSpec>{};
}

StorageSpec read_one(std::string_view text) {
  auto j = json::parse(text);
  EXPECT_TRUE(j.ok()) << text;
  auto spec = StorageSpec::from_json(*j);
  EXPECT_TRUE(spec.ok()) << spec.error().full();
  return *spec;
}

TEST(StorageSpec, ConfigFragmentRoundTripsByteForByte) {
  auto specs = read_specs(kConfig);
  ASSERT_EQ(specs.size(), 4u);
  json::Value out = json::Value::object();
  out["storages"] = *StorageSpec::list_to_json(specs);
  EXPECT_EQ(json::pretty(out), kConfig);
  EXPECT_EQ(specs[3].describe(), "pool of 2 disks");
  const auto& pool = std::get<StorageSpec::Pool>(specs[3].v);
  EXPECT_FALSE(pool.disks[1].last_mount.has_value());
  EXPECT_EQ(pool.disks[0].write_failed_utc, 1700000002);
}

TEST(StorageSpec, DefaultsOfMissingFields) {
  auto s3 = read_one(R"({"name":"b","endpoint":"https://x","region":"r","bucket":"b","access_key_id":"k","kind":"s3"})");
  const auto& s = std::get<StorageSpec::S3>(s3.v);
  EXPECT_EQ(s.prefix, "");
  EXPECT_EQ(s.secret_ref, "");
  EXPECT_TRUE(s.path_style);
  EXPECT_FALSE(s.storage_class.has_value());
  EXPECT_FALSE(s3.is_cold());
  EXPECT_EQ(s3.place(), "cloud");

  auto pool = read_one(R"({"kind":"pool","name":"p","unknown":[1]})");
  const auto& p = std::get<StorageSpec::Pool>(pool.v);
  EXPECT_EQ(p.reserve_percent, 5u);
  EXPECT_EQ(p.min_reserve_bytes, 2147483648u);
  EXPECT_TRUE(p.disks.empty());
  EXPECT_EQ(p.copies, 1u);
  EXPECT_EQ(p.verify_after_days, 180u);
  EXPECT_EQ(pool.place(), "home");
  EXPECT_EQ(pool.describe(), "pool of 0 disks");
  EXPECT_EQ(json::compact(*pool.to_json()),
            R"({"kind":"pool","name":"p","place":"","reserve_percent":5,"min_reserve_bytes":2147483648,"disks":[],"scan_roots":[],"verify_after_days":180})");

  auto dir = read_one(R"({"kind":"local-dir","name":"d","path":"/x","min_free":1000000000})");
  EXPECT_EQ(std::get<StorageSpec::LocalDir>(dir.v).min_free, MinFree::bytes(1000000000));
  EXPECT_EQ(json::compact(*dir.to_json()),
            R"({"kind":"local-dir","name":"d","path":"/x","cold":false,"carrier":false,"place":"","min_free":"1000000000"})");
  EXPECT_EQ(dir.place(), "home");
}

TEST(StorageSpec, ReadErrors) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"([1])", "invalid type: sequence, expected internally tagged enum StorageSpec"},
      {R"({"name":"x"})", "missing field `kind`"},
      {R"({"kind":"ftp","name":"x"})", "unknown variant `ftp`, expected one of `local-dir`, `s3`, `rclone`, `pool`"},
      {R"({"kind":"local-dir","name":"x"})", "missing field `path`"},
      {R"({"kind":"rclone","name":"x"})", "missing field `remote`"},
      {R"({"kind":"s3","name":"x","endpoint":"e","region":"r","bucket":"b"})", "missing field `access_key_id`"},
      {R"({"kind":"pool","name":"x","copies":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"kind":"local-dir","name":"x","path":"/p","cold":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"kind":"pool","name":"x","disks":[{"id":"a"}]})", "missing field `label`"},
      {R"({"kind":"pool","name":"x","disks":[{"label":"a"}]})", "missing field `id`"},
      {R"({"kind":"pool","name":"a","name":"b"})", "duplicate field `name`"},
      {R"({"kind":"pool","name":"a","kind":"s3"})", "duplicate field `kind`"},
  };
  for (const auto& c : cases) {
    auto j = json::parse(c.json);
    ASSERT_TRUE(j.ok()) << c.json;
    auto r = StorageSpec::from_json(*j);
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_EQ(r.error().full(), c.error) << c.json;
  }
  auto list = json::parse(R"([{"kind":"pool","name":"a"},{"kind":"nope"}])");
  EXPECT_FALSE(StorageSpec::list_from_json(*list).ok()) << "one bad element fails the list";
}

TEST(StorageSpec, InvalidUtf8PathIsNotWritten) {
  StorageSpec spec{StorageSpec::LocalDir{"d", std::filesystem::path("/x/\xff"), false, false, "", std::nullopt}};
  EXPECT_EQ(spec.to_json().error().message(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(spec.describe(), "/x/\xef\xbf\xbd");
}

TEST(StorageSpec, LocationKeys) {
  auto dir = [](const char* p) {
    return StorageSpec{StorageSpec::LocalDir{"d", p, false, false, "", std::nullopt}}.location_key();
  };
  EXPECT_EQ(dir("/Volumes/Backup//vault/"), "dir:Volumes/Backup/vault");
  EXPECT_EQ(dir("C:\\Data\\Store\\"), "dir:C:/Data/Store");
  auto s3 = [](const char* endpoint, const char* bucket, const char* prefix) {
    StorageSpec::S3 s;
    s.endpoint = endpoint;
    s.bucket = bucket;
    s.prefix = prefix;
    return StorageSpec{s}.location_key();
  };
  EXPECT_EQ(s3("  HTTPS://S3.Example.COM:443/ ", " Photos ", "/a//b/"), "s3:s3.example.com|photos|a/b");
  EXPECT_EQ(s3("https://host:80", "b", ""), "s3:host|b|");
  EXPECT_EQ(s3("http://host:9000//", "b", "p"), "s3:host:9000|b|p");
  auto rclone = [](const char* remote) { return StorageSpec{StorageSpec::Rclone{"r", remote, false, ""}}.location_key(); };
  EXPECT_EQ(rclone("work:backups//vault/"), "rclone:work:backups/vault");
  EXPECT_EQ(rclone("  Work :/a "), "rclone:Work:a");
  EXPECT_EQ(rclone("nocolon"), std::nullopt);
  EXPECT_EQ(StorageSpec{StorageSpec::Pool{}}.location_key(), std::nullopt);
  EXPECT_EQ(storage::trim_slashes("/a//b/"), "a/b");
  EXPECT_EQ(storage::trim_slashes("name"), "name");
  EXPECT_EQ(storage::trim_slashes(""), "");
  EXPECT_EQ(storage::trim_slashes("///"), "");
}

TEST(StorageSpec, Describe) {
  StorageSpec::S3 s;
  s.endpoint = "https://e";
  s.bucket = "b";
  EXPECT_EQ(StorageSpec{s}.describe(), "https://e bucket b");
  s.prefix = "p";
  s.storage_class = "GLACIER";
  EXPECT_EQ(StorageSpec{s}.describe(), "https://e bucket b/p class GLACIER");
  StorageSpec::Pool p;
  p.disks.resize(1);
  EXPECT_EQ(StorageSpec{p}.describe(), "pool of 1 disk");
  StorageSpec rclone{StorageSpec::Rclone{"r", "work:x", false, ""}};
  EXPECT_EQ(rclone.describe(), "work:x");
}

TEST(StorageSpec, Opening) {
  testing::TempDir dir;
  auto local = StorageSpec{StorageSpec::LocalDir{"nas", dir.path() / "a/b", false, false, "", std::nullopt}}.open();
  ASSERT_TRUE(local.ok()) << local.error().full();
  EXPECT_EQ((*local)->name(), "nas");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a/b"));

  StorageSpec::Pool pool;
  pool.name = "disks";
  EXPECT_EQ(StorageSpec{pool}.open().error().message(),
            "disk pool disks must be opened through the engine, which derives its identity from the vault key");
  StorageSpec rclone{StorageSpec::Rclone{"drive", "work:x", false, ""}};
  EXPECT_EQ(rclone.open().error().message(),
            "rclone storage drive cannot be opened: the rclone backend is not built yet");

  StorageSpec::S3 s3;
  s3.name = "my s3-store";
  ::unsetenv("BRIMLO_S3_SECRET_MY_S3_STORE");
  EXPECT_EQ(StorageSpec{s3}.open().error().message(),
            "no secret access key for storage my s3-store: unlock the vault that stored it or set "
            "BRIMLO_S3_SECRET_MY_S3_STORE");
  std::string asked;
  auto lookup = [&](std::string_view name) {
    asked = name;
    return std::optional<SecretString>(SecretString("secret"));
  };
  s3.secret_ref = "ref";
  EXPECT_EQ(StorageSpec{s3}.open_with_options(lookup, std::nullopt).error().message(),
            "S3 storage my s3-store cannot be opened: the S3 backend is not built yet");
  EXPECT_EQ(asked, "ref");
  EXPECT_EQ(storage::s3_secret_variable("straße ﬁ/é"), "BRIMLO_S3_SECRET_STRASSE_FI__");
}

TEST(PoolDisk, OptionalKeys) {
  PoolDisk d;
  d.id = "0123456789abcdef0123456789abcdef";
  d.label = "red";
  EXPECT_EQ(json::compact(d.to_json()),
            R"({"id":"0123456789abcdef0123456789abcdef","label":"red","last_mount":null,"capacity_bytes":0,"used_bytes":0,"last_seen_utc":0,"last_verified_utc":0,"retired":false,"free_bytes":0,"space_measured_utc":0})");
  EXPECT_EQ(*PoolDisk::from_json(d.to_json()), d);
  auto minimal = json::parse(R"({"id":"x","label":"y","extra":true})");
  auto read = PoolDisk::from_json(*minimal);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->label, "y");
  EXPECT_EQ(read->place, "");
}

}  // namespace
}  // namespace brimlo
