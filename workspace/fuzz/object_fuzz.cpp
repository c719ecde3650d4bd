// The object-file reader on any input: every check up to the path check runs on the bytes, and
// it must answer a summary or a sentence, never crash. The metadata and document decoders are
// also fed the whole input as a payload.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "workspace/object_format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace trelvo::workspace;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto object = parse_object_bytes("/fuzz/W.qxw/objects/00/00/x.qxo", in);
  if (object.ok() || object.error().empty()) std::abort();  // no identifier hashes to that path
  auto meta = decode_object_metadata("/fuzz", in);
  if (meta.ok()) {
    auto bytes = encode_object(*meta);
    if (!bytes.ok()) std::abort();
    auto back = decode_object_metadata("/fuzz", std::string_view(*bytes).substr(8 + 48));
    if (!back.ok() || back->title != meta->title || back->id != meta->id) std::abort();
  }
  (void)decode_object_document("/fuzz", in);
  return 0;
}
