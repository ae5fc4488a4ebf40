// Memory that held a secret is overwritten before it is released, with writes
// the optimiser may not remove.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brimlo {

void secure_wipe(void* p, size_t n);

// A byte buffer wiped (including spare capacity) when dropped or reassigned.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(size_t n) : b_(n) {}
  explicit SecretBytes(std::span<const uint8_t> s) : b_(s.begin(), s.end()) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& o) noexcept : b_(std::move(o.b_)) {}
  SecretBytes& operator=(SecretBytes&& o) noexcept {
    if (this != &o) {
      wipe();
      b_ = std::move(o.b_);
    }
    return *this;
  }
  ~SecretBytes() { wipe(); }

  uint8_t* data() { return b_.data(); }
  const uint8_t* data() const { return b_.data(); }
  size_t size() const { return b_.size(); }
  std::span<uint8_t> span() { return b_; }
  std::span<const uint8_t> span() const { return b_; }
  // Grows without leaving an unwiped copy behind.
  void append(std::span<const uint8_t> s);
  void reserve(size_t n);

 private:
  void wipe() { secure_wipe(b_.data(), b_.capacity()); }
  std::vector<uint8_t> b_;
};

// Text such as a passphrase, wiped when dropped.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string s) : s_(std::move(s)) {
    secure_wipe(s.data(), s.capacity());  // a short string moves by copying
  }
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;
  SecretString(SecretString&& o) noexcept : s_(std::move(o.s_)) { o.wipe(); }
  SecretString& operator=(SecretString&& o) noexcept {
    if (this != &o) {
      wipe();
      s_ = std::move(o.s_);
      o.wipe();
    }
    return *this;
  }
  ~SecretString() { wipe(); }
  std::string_view view() const { return s_; }
  bool empty() const { return s_.empty(); }

 private:
  void wipe() {
    secure_wipe(s_.data(), s_.capacity());
    s_.clear();
  }
  std::string s_;
};

// Key material held as text inside a record that is copied like any value (the
// hex keys of folder records). Unlike SecretString it copies; every buffer it
// held is wiped before it is released or reused.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string s) : s_(std::move(s)) { secure_wipe(s.data(), s.capacity()); }
  SecretText(const SecretText& o) : s_(o.s_) {}
  SecretText& operator=(const SecretText& o) {
    if (this != &o) {
      wipe();
      s_ = o.s_;
    }
    return *this;
  }
  SecretText(SecretText&& o) noexcept : s_(std::move(o.s_)) { o.wipe(); }
  SecretText& operator=(SecretText&& o) noexcept {
    if (this != &o) {
      wipe();
      s_ = std::move(o.s_);
      o.wipe();
    }
    return *this;
  }
  ~SecretText() { wipe(); }

  std::string_view view() const { return s_; }
  bool empty() const { return s_.empty(); }
  friend bool operator==(const SecretText& a, const SecretText& b) { return a.s_ == b.s_; }

 private:
  void wipe() {
    secure_wipe(s_.data(), s_.capacity());
    s_.clear();
  }
  std::string s_;
};

}  // namespace brimlo
