// Fuzz target of a peer's wallet registry digest replies, the bucket digests (command
// 58) and one bucket's cell digests (command 60): each decodes only at its exact size
// (8,192 and 512 bytes), and what decodes encodes back to the same bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "protocol/registry_pages.hpp"

using namespace tarnwickfell;
namespace registry = tarnwickfell::protocol::registry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const base::ByteView payload(data, size);
  const auto digests = registry::decode_registry_digests(payload);
  FUZZ_CHECK(digests.has_value() == (size == registry::kRegistryDigestsSize));
  if (digests) FUZZ_CHECK(registry::encode_registry_digests(*digests) == base::Bytes(payload.begin(), payload.end()));
  const auto cells = registry::decode_cell_digests(payload);
  FUZZ_CHECK(cells.has_value() == (size == registry::kCellDigestsSize));
  if (cells) FUZZ_CHECK(registry::encode_cell_digests(*cells) == base::Bytes(payload.begin(), payload.end()));
  return 0;
}
