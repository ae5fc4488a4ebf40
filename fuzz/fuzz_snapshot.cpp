// The snapshot body decoder and its checks on arbitrary bytes. Nothing may
// crash, hang or allocate beyond what the input can hold; a body that decodes
// encodes to bytes that decode to the same body, and a base that validates is
// taken in by an empty set of snapshots.
#include <cstdint>
#include <cstdlib>

#include "core/snapshot3/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brimlo;
  using namespace brimlo::snapshot3;
  compact::Reader r(std::span<const uint8_t>(data, size));
  auto body = SnapshotBody::decode(r);
  if (!body.ok()) return 0;
  compact::Writer w;
  body->encode(w);
  compact::Reader again(w.view());
  auto back = SnapshotBody::decode(again);
  if (!back.ok() || !(*back == *body)) std::abort();
  if (body->validate().ok() && body->is_base()) {
    BackupSnapshots snaps{.backup = body->backup};
    if (snaps.add(*body).type != AddOutcome::Type::Added) std::abort();
    if (!snaps.reconstruct(body->device, body->seq).ok()) std::abort();
  }
  return 0;
}
