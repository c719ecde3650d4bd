// The CBOR decoder on any input: it must answer a value or a description, never crash, and a
// decoded value must re-encode and decode again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "workspace/cbor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace trelvo::workspace;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto r = cbor::decode(in);
  if (r.index() != 0) return 0;
  auto& d = std::get<0>(r);
  if (d.consumed == 0 || d.consumed > size) std::abort();
  auto once = cbor::encode(d.value);
  if (!cbor::encoded(once)) return 0;
  auto again = cbor::decode(std::get<0>(once));
  if (again.index() != 0 || std::get<0>(again).consumed != std::get<0>(once).size()) std::abort();
  auto twice = cbor::encode(std::get<0>(again).value);
  if (!cbor::encoded(twice) || std::get<0>(twice) != std::get<0>(once)) std::abort();
  return 0;
}
