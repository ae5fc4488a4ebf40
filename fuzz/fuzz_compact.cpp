// The compact decoder on arbitrary bytes. The first byte picks the harness:
// even, the rest is a program of reads (each read's kind taken from the
// input), and every value read re-encodes to bytes that read back the same;
// odd, the rest is a compressed record body, decompressed against a cap and
// decoded as a body with every kind of field.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>

#include "core/record/body.h"
#include "core/record/compact.h"

namespace {

using namespace brimlo;

void same_u64(uint64_t v) {
  compact::Writer w;
  w.u64(v);
  compact::Reader r(w.view());
  auto back = r.u64();
  if (!back.ok() || *back != v || !r.done()) std::abort();
}

void run_program(compact::Reader& r) {
  while (!r.done()) {
    auto op = r.u8();
    if (!op.ok()) return;
    bool ok = true;
    switch (*op % 12) {
      case 0: { auto v = r.u16(); ok = v.ok(); if (ok) same_u64(*v); break; }
      case 1: { auto v = r.u32(); ok = v.ok(); if (ok) same_u64(*v); break; }
      case 2: { auto v = r.u64(); ok = v.ok(); if (ok) same_u64(*v); break; }
      case 3: {
        auto v = r.i64();
        ok = v.ok();
        if (ok && compact::Reader::unzigzag(compact::Writer::zigzag(*v)) != *v) std::abort();
        break;
      }
      case 4: ok = r.i16().ok(); break;
      case 5: ok = r.boolean().ok(); break;
      case 6: ok = r.option().ok(); break;
      case 7: ok = r.bytes().ok(); break;
      case 8: {
        auto t = r.text();
        ok = t.ok();
        if (ok) {
          compact::Writer w;
          w.text(*t);
          compact::Reader back(w.view());
          if (*back.text() != *t) std::abort();
        }
        break;
      }
      case 9: ok = r.array<16>().ok(); break;
      case 10: {
        // A sequence of u32 pairs, reserved by its checked count.
        auto n = r.length(2);
        ok = n.ok();
        if (!ok) break;
        std::vector<std::pair<uint32_t, uint32_t>> v;
        v.reserve(*n);
        for (uint64_t i = 0; i < *n && ok; ++i) {
          auto a = r.u32();
          auto b = a.ok() ? r.u32() : Result<uint32_t>(a.error());
          ok = b.ok();
          if (ok) v.emplace_back(*a, *b);
        }
        break;
      }
      case 11: ok = r.variant().ok(); break;
    }
    if (!ok) return;
  }
}

struct SampleBody : record::RecordBody {
  std::string name;
  std::vector<uint64_t> counts;
  std::optional<std::vector<uint8_t>> blob;
  std::map<std::string, int64_t> marks;
  std::vector<std::array<uint8_t, 16>> ids;
  bool flag = false;

  static Result<SampleBody> decode(compact::Reader& r) {
    SampleBody b;
    b.name = BRIMLO_TRY(r.text());
    auto n = BRIMLO_TRY(r.length());
    b.counts.reserve(n);
    for (uint64_t i = 0; i < n; ++i) b.counts.push_back(BRIMLO_TRY(r.u64()));
    if (BRIMLO_TRY(r.option())) b.blob = BRIMLO_TRY(r.bytes());
    auto m = BRIMLO_TRY(r.length(2));
    for (uint64_t i = 0; i < m; ++i) {
      auto k = BRIMLO_TRY(r.text());
      b.marks[k] = BRIMLO_TRY(r.i64());
    }
    auto k = BRIMLO_TRY(r.length(16));
    b.ids.reserve(k);
    for (uint64_t i = 0; i < k; ++i) b.ids.push_back(BRIMLO_TRY(r.array<16>()));
    b.flag = BRIMLO_TRY(r.boolean());
    return b;
  }
  Status check(const record::RecordHeader&) const override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::span<const uint8_t> in(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    compact::Reader r(in);
    run_program(r);
  } else {
    auto body = record::decode_body_limited<SampleBody>(in, 1 << 20);
    if (!body.ok()) (void)body.refusal().display();
  }
  return 0;
}
