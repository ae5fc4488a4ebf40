#include "core/membership3/requests.h"

#include "core/kem.h"

namespace brimlo::membership3 {

void RequestRecord::encode(compact::Writer& w) const {
  encode_id(w, device);
  w.text(name);
  w.bytes(kem_public);
  encode_role(w, role);
}

Result<RequestRecord> RequestRecord::decode(compact::Reader& r) {
  RequestRecord b;
  b.device = BRIMLO_TRY(decode_id(r));
  b.name = BRIMLO_TRY(r.text());
  b.kem_public = BRIMLO_TRY(r.bytes());
  b.role = BRIMLO_TRY(decode_role(r));
  return b;
}

Status RequestRecord::check(const record::RecordHeader& h) const {
  auto invalid = [](std::string text) { return Error(std::move(text), ErrorKind::InvalidData); };
  if (device != h.device) return invalid("the request names another device");
  if (name.size() > 128) return invalid("device name longer than 128 bytes");
  if (role == Role::Owner) return invalid("a request asks for editor or viewer");
  if (auto key = kem::EncapsKey::from_bytes(kem_public); !key.ok()) return invalid(key.error().message());
  return {};
}

}  // namespace brimlo::membership3
