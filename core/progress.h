// Transfer progress: the process-wide list of uploads and downloads running now.
//
// A transfer registers with `Transfer::start` and holds the returned guard; its
// entry leaves the list when the guard is destroyed, however the transfer ends.
// `Transfer::advance` also credits the bytes to the calling thread's innermost
// activity task, so operations report their bytes once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/static_text.h"

namespace brimlo::progress {

// One transfer as users see it.
struct Progress {
  std::string kind;
  std::string folder;
  std::string path;
  uint64_t done = 0;
  uint64_t total = 0;
  uint32_t percent = 0;
  uint64_t bytes_per_sec = 0;
  uint64_t elapsed_secs = 0;

  json::Value to_json() const;
};

class Transfer {
 public:
  // kind: "download" or "upload".
  static Transfer start(StaticText kind, std::string folder, std::string path, uint64_t total);
  ~Transfer();
  Transfer(Transfer&& o) noexcept : id_(o.id_) { o.id_ = 0; }
  Transfer& operator=(Transfer&&) = delete;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Adds n bytes moved.
  void advance(uint64_t n);
  uint64_t id() const { return id_; }

 private:
  explicit Transfer(uint64_t id) : id_(id) {}
  uint64_t id_;
};

// Every running transfer, oldest first.
std::vector<Progress> all();
// The most recently started download, if any; uploads are never current.
std::optional<Progress> current();

json::Value to_json(const std::vector<Progress>& list);
// null when there is no current download.
json::Value to_json(const std::optional<Progress>& p);

}  // namespace brimlo::progress
