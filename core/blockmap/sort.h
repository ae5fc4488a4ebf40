// Sorting fixed-size records that may not fit in memory: a `Sorter` keeps up
// to a limit of records, then spills them sorted to a run file; `merge` turns
// the runs, the rest in memory and one optional already-sorted source into a
// single sorted stream without duplicates. Run files are "{base}.run{n}.tmp",
// records back to back with nothing else, and are deleted when their owner is
// dropped, whether the work finished or failed.
#pragma once

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/env/files.h"
#include "core/error.h"

namespace brimlo::blockmap {

inline constexpr size_t kSortIoBuffer = 8192;

template <size_t N>
using Rec = std::array<uint8_t, N>;
using Compare = int (*)(const uint8_t* a, const uint8_t* b);

// Anything that yields records in order.
template <size_t N>
class Source {
 public:
  virtual ~Source() = default;
  // True with the next record in `out`, false at the end.
  virtual Result<bool> next(Rec<N>& out) = 0;
};

// Reads records of a region of a file through a small buffer, with positioned
// reads of its own. A file that ends early, even inside a record, ends the records.
template <size_t N>
class FixedReader final : public Source<N> {
 public:
  FixedReader(env::UniqueFd fd, uint64_t offset = 0, uint64_t count = UINT64_MAX)
      : fd_(std::move(fd)), at_(offset), left_(count) {}

  Result<bool> next(Rec<N>& out) override {
    if (left_ == 0) return false;
    size_t got = 0;
    while (got < N) {
      if (pos_ == len_) {
        if (eof_) return false;
        BRIMLO_TRY(fill());
        if (len_ == 0) return false;
      }
      const size_t n = std::min(N - got, len_ - pos_);
      std::copy_n(buf_.data() + pos_, n, out.data() + got);
      pos_ += n;
      got += n;
    }
    --left_;
    return true;
  }

 private:
  Status fill();

  env::UniqueFd fd_;
  uint64_t at_;
  uint64_t left_;
  std::array<uint8_t, kSortIoBuffer> buf_{};
  size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
};

// Deletes each file when dropped, ignoring failures.
class RunFiles {
 public:
  RunFiles() = default;
  RunFiles(RunFiles&& o) noexcept : paths_(std::exchange(o.paths_, {})) {}
  RunFiles& operator=(RunFiles&&) = delete;
  ~RunFiles();
  void add(std::filesystem::path p) { paths_.push_back(std::move(p)); }
  const std::vector<std::filesystem::path>& paths() const { return paths_; }

 private:
  std::vector<std::filesystem::path> paths_;
};

// Writes `count` records of N bytes from `data` to a new run file (truncating
// one of that name) through a small buffer; "create {}" when it cannot be made.
Status write_run(const std::filesystem::path& path, const uint8_t* data, size_t count, size_t n);
Result<env::UniqueFd> open_run(const std::filesystem::path& path);

template <size_t N>
class Merged {
 public:
  // Every source's first record is read here; an error of any ends the merge.
  static Result<Merged> start(std::vector<std::unique_ptr<Source<N>>> sources, Compare cmp, RunFiles runs) {
    Merged m(cmp, std::move(runs));
    m.sources_ = std::move(sources);
    m.heads_.resize(m.sources_.size());
    m.has_.assign(m.sources_.size(), false);
    for (size_t i = 0; i < m.sources_.size(); ++i) m.has_[i] = BRIMLO_TRY(m.sources_[i]->next(m.heads_[i]));
    return m;
  }

  // The next record, none at the end. Among equal heads the first source wins;
  // a record equal to the one returned before is dropped.
  Result<std::optional<Rec<N>>> next_record() {
    for (;;) {
      size_t best = SIZE_MAX;
      for (size_t i = 0; i < heads_.size(); ++i)
        if (has_[i] && (best == SIZE_MAX || cmp_(heads_[i].data(), heads_[best].data()) < 0)) best = i;
      if (best == SIZE_MAX) return std::optional<Rec<N>>();
      const Rec<N> taken = heads_[best];
      has_[best] = BRIMLO_TRY(sources_[best]->next(heads_[best]));
      if (last_ && *last_ == taken) continue;
      last_ = taken;
      return std::optional<Rec<N>>(taken);
    }
  }

 private:
  Merged(Compare cmp, RunFiles runs) : cmp_(cmp), runs_(std::move(runs)) {}

  std::vector<std::unique_ptr<Source<N>>> sources_;
  std::vector<Rec<N>> heads_;
  std::vector<bool> has_;
  Compare cmp_;
  std::optional<Rec<N>> last_;
  RunFiles runs_;
};

template <size_t N>
class Sorter {
 public:
  Sorter(std::filesystem::path base, Compare cmp, uint64_t limit)
      : base_(std::move(base)), cmp_(cmp), limit_(std::max<uint64_t>(limit, 1)) {}

  Status push(const Rec<N>& rec) {
    buffer_.push_back(rec);
    if (buffer_.size() < limit_) return {};
    sort_buffer();
    auto path = base_;
    path += fmt::format(".run{}.tmp", runs_.paths().size());
    BRIMLO_TRY(write_run(path, buffer_.front().data(), buffer_.size(), N));
    runs_.add(std::move(path));
    buffer_.clear();
    return {};
  }

  // Consumes the sorter: runs in the order written, then the buffer, then `extra`.
  Result<Merged<N>> merge(std::unique_ptr<Source<N>> extra = nullptr) && {
    sort_buffer();
    std::vector<std::unique_ptr<Source<N>>> sources;
    for (const auto& p : runs_.paths()) sources.push_back(std::make_unique<FixedReader<N>>(BRIMLO_TRY(open_run(p))));
    sources.push_back(std::make_unique<Buffered>(std::move(buffer_)));
    if (extra) sources.push_back(std::move(extra));
    return Merged<N>::start(std::move(sources), cmp_, std::move(runs_));
  }

  size_t runs() const { return runs_.paths().size(); }

 private:
  class Buffered final : public Source<N> {
   public:
    explicit Buffered(std::vector<Rec<N>> recs) : recs_(std::move(recs)) {}
    Result<bool> next(Rec<N>& out) override {
      if (at_ == recs_.size()) return false;
      out = recs_[at_++];
      return true;
    }

   private:
    std::vector<Rec<N>> recs_;
    size_t at_ = 0;
  };

  void sort_buffer() {
    const Compare cmp = cmp_;
    std::sort(buffer_.begin(), buffer_.end(),
              [cmp](const Rec<N>& a, const Rec<N>& b) { return cmp(a.data(), b.data()) < 0; });
  }

  std::filesystem::path base_;
  Compare cmp_;
  uint64_t limit_;
  std::vector<Rec<N>> buffer_;
  RunFiles runs_;
};

// Refills the buffer from the file; shared by every record size.
Status fill_buffer(int fd, uint64_t& at, std::span<uint8_t> buf, size_t& len, bool& eof);

template <size_t N>
Status FixedReader<N>::fill() {
  pos_ = 0;
  return fill_buffer(fd_.get(), at_, buf_, len_, eof_);
}

}  // namespace brimlo::blockmap
