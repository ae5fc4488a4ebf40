// The generated corpus the folder benchmarks read: small text notes, photos
// of 1 to 8 MiB and large videos, all random bytes except the notes. The
// default is small enough for a quick run; BRIMLO_BENCH_FULL=1 makes the full
// one: 30,000 small text files, 250 photos and three files of 100 to 200 MiB;
// BRIMLO_BENCH_CORPUS=<dir> takes an existing directory instead.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/tempdir.h"

namespace brimlo::bench {

namespace fs = std::filesystem;

struct Corpus {
  brimlo::testing::TempDir dir;
  fs::path root;  // the corpus: `dir`, or the directory BRIMLO_BENCH_CORPUS names
  uint64_t bytes = 0;
  uint64_t files = 0;

  Corpus() : root(dir.path()) {
    if (const char* given = std::getenv("BRIMLO_BENCH_CORPUS")) {
      root = given;
      for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) bytes += e.file_size(), ++files;
      return;
    }
    const bool full = std::getenv("BRIMLO_BENCH_FULL") != nullptr;
    std::mt19937_64 rng(42);
    auto random_file = [&](const fs::path& p, uint64_t size) {
      fs::create_directories(p.parent_path());
      std::ofstream out(p, std::ios::binary);
      std::vector<uint64_t> block(8192);
      for (uint64_t done = 0; done < size;) {
        for (auto& w : block) w = rng();
        const uint64_t n = std::min<uint64_t>(size - done, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        done += n;
      }
      bytes += size, ++files;
    };
    const int texts = full ? 30000 : 3000;
    for (int i = 0; i < texts; ++i) {
      std::string text;
      for (int line = 0; line < 20; ++line) text += "line " + std::to_string(line) + " of note " + std::to_string(i) + "\n";
      std::ofstream(dir.write("notes/" + std::to_string(i % 100) + "/n" + std::to_string(i) + ".txt")) << text;
      bytes += text.size(), ++files;
    }
    const int photos = full ? 250 : 10;
    for (int i = 0; i < photos; ++i)
      random_file(dir.path() / "photos" / ("p" + std::to_string(i) + ".jpg"), (1 + rng() % 8) << 20);
    const int big = full ? 3 : 1;
    for (int i = 0; i < big; ++i)
      random_file(dir.path() / "video" / ("v" + std::to_string(i) + ".mov"), full ? (100 + 50 * i) << 20 : 32 << 20);
  }
};

// Made once per benchmark program.
inline Corpus& corpus() {
  static Corpus c;
  return c;
}

}  // namespace brimlo::bench
