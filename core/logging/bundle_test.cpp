#include "core/logging/bundle.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/logging/files.h"
#include "core/logging/redact.h"
#include "tests/support/tempdir.h"
#include "tests/support/testdata.h"

namespace brimlo::logging {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The archive after `zstd -dc`, and the listing `tar -tvf` makes of it.
struct Unpacked {
  std::string tar;
  std::string listing;
};
Unpacked unpack(const TempDir& dir, const std::vector<uint8_t>& archive) {
  fs::path p = dir.path() / "bundle.tar.zst";
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(archive.data()),
                                           static_cast<std::streamsize>(archive.size()));
  return {testing::run_capture("zstd -dc " + p.string()),
          testing::run_capture("zstd -dc " + p.string() + " | tar -tvf -")};
}

// The entries of a ustar archive: name and content; checks every header's checksum.
std::vector<std::pair<std::string, std::string>> entries(const std::string& tar) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  while (pos + 512 <= tar.size() && tar[pos] != '\0') {
    std::string h = tar.substr(pos, 512);
    unsigned sum = 0;
    for (size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
    EXPECT_EQ(std::stoul(h.substr(148, 6), nullptr, 8), sum);
    EXPECT_EQ(h.substr(257, 8), std::string("ustar\0" "00", 8));
    size_t size = std::stoul(h.substr(124, 11), nullptr, 8);
    out.emplace_back(h.substr(0, h.find('\0')), tar.substr(pos + 512, size));
    pos += 512 + (size + 511) / 512 * 512;
  }
  EXPECT_EQ(tar.size(), pos + 1024);
  EXPECT_EQ(tar.find_first_not_of('\0', pos), std::string::npos);
  return out;
}

TEST(Bundle, EmptyDeviceGivesOnlyTheExtraFiles) {
  TempDir dir;
  ExtraFile extra[] = {{"about.json", bytes("{}")}};
  auto archive = bundle(dir.path(), extra);
  ASSERT_TRUE(archive.ok()) << archive.error().full();
  Unpacked u = unpack(dir, *archive);
  EXPECT_NE(u.listing.find("brimlo-logs/about.json"), std::string::npos) << u.listing;
  auto e = entries(u.tar);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0], (std::pair<std::string, std::string>{"brimlo-logs/about.json", "{}"}));
}

TEST(Bundle, LogsAreDecompressedRedactedAndListedByTar) {
  TempDir dir;
  redact::clear_for_tests();
  redact::register_secret("correct horse battery staple");
  fs::path logs = dir.path() / "logs";
  {
    files::Sink sink(logs, "cli", files::Rotation{20, 4, 1 << 20, true});
    sink.open();
    sink.accept("unlock correct horse battery staple\n", log::Level::Warn, false);
    sink.accept("token=abc123 then\n", log::Level::Warn, false);
  }
  dir.write("service.log", std::string(5 << 20, 'a').append("\xE2\x82\xAC").substr(3));  // ends mid-line
  std::string cut = "\x82\xAC" + std::string((4 << 20) - 2, 's');
  dir.write("restic-run.log", std::string(100, 'x') + cut);
  ExtraFile extra[] = {{"config.json", bytes(redact::redact_config_json(R"({"restic": {"password": "p"}})"))},
                       {"last", bytes("no final line feed password=hunter2")}};
  auto archive = bundle(dir.path(), extra);
  ASSERT_TRUE(archive.ok()) << archive.error().full();
  Unpacked u = unpack(dir, *archive);
  EXPECT_NE(u.listing.find("brimlo-logs/brimlo-cli.1.log\n"), std::string::npos) << u.listing;
  auto e = entries(u.tar);
  std::map<std::string, std::string> by_name(e.begin(), e.end());
  EXPECT_EQ(by_name["brimlo-logs/brimlo-cli.1.log"], "unlock [redacted]\n");
  EXPECT_EQ(by_name["brimlo-logs/brimlo-cli.log"], "token=[redacted] then\n");
  EXPECT_EQ(by_name["brimlo-logs/service.log"].size(), 4u << 20);
  std::string restic = by_name["brimlo-logs/restic-run.log"];
  EXPECT_TRUE(restic.starts_with("\xEF\xBF\xBD\xEF\xBF\xBDsss")) << restic.substr(0, 8);
  EXPECT_EQ(by_name["brimlo-logs/last"], "no final line feed password=[redacted]");
  EXPECT_NE(by_name["brimlo-logs/config.json"].find("[redacted]"), std::string::npos);
  redact::clear_for_tests();
}

TEST(Bundle, NamesUpTo99BytesAndExactPadding) {
  TempDir dir;
  std::string name99(99 - std::string("brimlo-logs/").size(), 'n');
  ExtraFile ok[] = {{name99, bytes(std::string(512, 'a'))}, {"b", bytes(std::string(513, 'b'))}};
  auto archive = bundle(dir.path(), ok);
  ASSERT_TRUE(archive.ok());
  std::string tar = unpack(dir, *archive).tar;
  EXPECT_EQ(tar.size(), 512 + 512 + 512 + 1024 + 1024);
  EXPECT_EQ(entries(tar).size(), 2u);

  ExtraFile too_long[] = {{name99 + "n", bytes("x")}};
  auto failed = bundle(dir.path(), too_long);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().full(), "name too long");
}

TEST(Bundle, FileFormWritesTheSameArchive) {
  TempDir dir;
  ExtraFile extra[] = {{"status.json", bytes("{\"ok\": true}")}};
  fs::path out = dir.path() / "brimlo-logs-1.tar.zst";
  env::UniqueFd fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
  auto file = bundle(dir.path(), extra, std::move(fd));
  ASSERT_TRUE(file.ok());
  file->reset();
  EXPECT_NE(testing::run_capture("zstd -dc " + out.string() + " | tar -tvf -").find("brimlo-logs/status.json"),
            std::string::npos);
}

}  // namespace
}  // namespace brimlo::logging
