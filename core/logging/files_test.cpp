#include "core/logging/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/fault_files.h"
#include "tests/support/tempdir.h"
#include "tests/support/testdata.h"

namespace brimlo::logging::files {
namespace {

namespace fs = std::filesystem;
using testing::FaultFiles;
using testing::TempDir;
using testing::read_file;
using testing::file_mode;
using testing::names_in;

Rotation small(uint64_t max_bytes = 100) { return Rotation{max_bytes, 4, 1 << 20, true}; }

TEST(LogSink, FirstRunMakesAPrivateDirectoryAndFile) {
  TempDir dir;
  fs::path logs = dir.path() / "device" / "logs";
  Sink sink(logs, "cli", Rotation{});
  sink.open();
  EXPECT_EQ(file_mode(logs), 0700u);
  EXPECT_EQ(file_mode(logs / "brimlo-cli.log"), 0600u);

  fs::path svc = dir.write("device/logs/brimlo-service.log", "old\n");
  ::chmod(svc.c_str(), 0644);
  Sink other(logs, "service", Rotation{});
  other.open();
  EXPECT_EQ(file_mode(svc), 0600u);
}

TEST(LogSink, InfoWaitsWarnGoesAtOnce) {
  TempDir dir;
  Sink sink(dir.path(), "cli", Rotation{});
  sink.open();
  sink.accept("info line\n", log::Level::Info, false);
  EXPECT_EQ(read_file(sink.current_path()), "");
  sink.accept("warn line\n", log::Level::Warn, false);
  EXPECT_EQ(read_file(sink.current_path()), "info line\nwarn line\n");
  sink.accept(std::string(kFlushAt, 'x'), log::Level::Debug, false);
  EXPECT_EQ(sink.buffered(), 0u);
}

TEST(LogSink, RotatesIntoCompressedGenerationsThatZstdReads) {
  TempDir dir;
  Sink sink(dir.path(), "cli", small());
  sink.open();
  for (int g = 4; g >= 1; --g) dir.write(fmt::format("brimlo-cli.{}.log.zst", g), fmt::format("gen{}", g));
  dir.write("brimlo-cli.2.log", "plain2");
  sink.accept(std::string(60, 'a') + "\n", log::Level::Warn, false);
  sink.accept(std::string(60, 'b') + "\n", log::Level::Warn, false);  // 122 bytes would pass 100
  EXPECT_EQ(read_file(sink.current_path()), std::string(60, 'b') + "\n");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"brimlo-cli.1.log.zst", "brimlo-cli.2.log.zst",
                                                            "brimlo-cli.3.log", "brimlo-cli.3.log.zst",
                                                            "brimlo-cli.4.log.zst", "brimlo-cli.log"}));
  EXPECT_EQ(read_file(dir.path() / "brimlo-cli.2.log.zst"), "gen1");
  EXPECT_EQ(read_file(dir.path() / "brimlo-cli.3.log"), "plain2");
  EXPECT_EQ(read_file(dir.path() / "brimlo-cli.4.log.zst"), "gen3");
  fs::path gen1 = dir.path() / "brimlo-cli.1.log.zst";
  EXPECT_EQ(testing::run_capture("zstd -dc " + gen1.string()), std::string(60, 'a') + "\n");
  EXPECT_EQ(*read_text(gen1), std::string(60, 'a') + "\n");
}

TEST(LogSink, RotationEdgeCases) {
  TempDir dir;
  {
    Sink sink(dir.path(), "big", small());
    sink.open();
    sink.accept(std::string(500, 'x'), log::Level::Error, false);  // an empty file is never rotated
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"brimlo-big.log"});
  }
  {
    Sink sink(dir.path(), "plain", Rotation{10, 2, 1 << 20, false});
    sink.open();
    sink.accept("0123456789\n", log::Level::Warn, false);
    sink.accept("second\n", log::Level::Warn, false);
    EXPECT_EQ(read_file(dir.path() / "brimlo-plain.1.log"), "0123456789\n");
  }
  {
    Sink sink(dir.path(), "none", Rotation{10, 0, 1 << 20, true});
    sink.open();
    sink.accept("0123456789\n", log::Level::Warn, false);
    sink.accept("second\n", log::Level::Warn, false);
    EXPECT_EQ(read_file(dir.path() / "brimlo-none.log"), "second\n");
    EXPECT_FALSE(fs::exists(dir.path() / "brimlo-none.1.log.zst"));
  }
  {
    // A failed compression keeps the rotated file uncompressed.
    Sink sink(dir.path(), "fail", small(10));
    sink.open();
    sink.accept("0123456789\n", log::Level::Warn, false);
    FaultFiles files;
    files.sync_error = EIO;
    sink.accept("second\n", log::Level::Warn, false);
    EXPECT_EQ(read_file(dir.path() / "brimlo-fail.1.log"), "0123456789\n");
    EXPECT_FALSE(fs::exists(dir.path() / "brimlo-fail.1.log.zst"));
  }
}

TEST(LogSink, TwoProcessesShareTheFileAcrossARotation) {
  TempDir dir;
  Sink a(dir.path(), "cli", small());
  Sink b(dir.path(), "cli", small());
  a.open();
  b.open();
  a.accept(std::string(60, 'a') + "\n", log::Level::Warn, false);
  b.accept(std::string(30, 'b') + "\n", log::Level::Warn, false);
  a.accept(std::string(60, 'c') + "\n", log::Level::Warn, false);  // rotates b's file away too
  b.accept("from b\n", log::Level::Warn, false);
  EXPECT_EQ(read_file(a.current_path()), std::string(60, 'c') + "\nfrom b\n");
}

TEST(LogSink, WithoutADirectoryLinesWaitInBoundedMemory) {
  TempDir dir;
  fs::path not_a_dir = dir.write("logs", "a plain file");
  Sink sink(not_a_dir, "cli", Rotation{});
  sink.open();
  EXPECT_FALSE(sink.has_file());
  std::string line(1000, 'x');
  for (int i = 0; i < 2000; ++i) sink.accept(line, log::Level::Warn, false);
  EXPECT_LE(sink.buffered(), kMaxHeld);
  EXPECT_GT(sink.buffered(), kMaxHeld - 1000);
  EXPECT_EQ(read_file(not_a_dir), "a plain file");
}

TEST(LogSink, FailedWriteKeepsTheBufferForTheNextFlush) {
  TempDir dir;
  Sink sink(dir.path(), "cli", Rotation{});
  sink.open();
  {
    FaultFiles files;
    files.write_error = ENOSPC;
    sink.accept("kept\n", log::Level::Warn, false);
    EXPECT_FALSE(sink.has_file());
    EXPECT_EQ(sink.buffered(), 5u);
  }
  sink.flush();
  EXPECT_EQ(read_file(sink.current_path()), "kept\n");
}

TEST(LogFiles, ListsOnlyLogFilesOldestFirst) {
  TempDir dir;
  auto at = [&](const char* name, int secs) {
    fs::path p = dir.write(name, "x");
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(secs));
  };
  at("brimlo-cli.log", 1);
  at("brimlo-cli.1.log.zst", 30);
  at("brimlo-cli.rotating-77.log", 20);
  at("other.log", 40);
  fs::create_directory(dir.path() / "brimlo-x.log");
  fs::create_symlink(dir.path() / "brimlo-cli.log", dir.path() / "brimlo-link.log");
  auto list = files::list(dir.path());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].path.filename(), "brimlo-cli.1.log.zst");
  EXPECT_EQ(list[1].path.filename(), "brimlo-cli.rotating-77.log");
  EXPECT_EQ(list[2].path.filename(), "brimlo-cli.log");
  EXPECT_FALSE(list[0].current);
  EXPECT_FALSE(list[1].current);
  EXPECT_TRUE(list[2].current);
  EXPECT_TRUE(files::list(dir.path() / "missing").empty());
}

TEST(LogFiles, CapDeletesOldestRotatedFilesNeverCurrentOnes) {
  TempDir dir;
  int age = 100;
  auto put = [&](const char* name, size_t size) {
    fs::path p = dir.write(name, std::string(size, 'x'));
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(age--));
  };
  put("brimlo-service.2.log.zst", 100);
  put("brimlo-cli.2.log", 100);
  put("brimlo-cli.log", 50);
  put("brimlo-service.1.log.zst", 100);
  enforce_cap(dir.path(), 160);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"brimlo-cli.log", "brimlo-service.1.log.zst"}));
  put("brimlo-tray.log", 500);
  enforce_cap(dir.path(), 160);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"brimlo-cli.log", "brimlo-tray.log"}));
}

TEST(LogFiles, ReadTextReplacesInvalidUtf8) {
  TempDir dir;
  fs::path p = dir.write("brimlo-cli.log", "ok \xff end");
  EXPECT_EQ(*read_text(p), "ok \xEF\xBF\xBD end");
  fs::path z = dir.write("brimlo-cli.1.log.zst", "not zstd");
  EXPECT_FALSE(read_text(z).ok());
  EXPECT_FALSE(read_text(dir.path() / "missing.log").ok());
}

}  // namespace
}  // namespace brimlo::logging::files
