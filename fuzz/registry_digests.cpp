// Fuzz target of a peer's wallet registry digest replies, the bucket digests (command
// 58) and one bucket's cell digests (command 60): each decodes only at its exact size
// (8,192 and 512 bytes), and what decodes encodes back to the same bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "peers/registry_pages.hpp"

using namespace tarnwickfell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const base::ByteView payload(data, size);
  const auto digests = peers::decode_registry_digests(payload);
  FUZZ_CHECK(digests.has_value() == (size == peers::kRegistryDigestsSize));
  if (digests) FUZZ_CHECK(peers::encode_registry_digests(*digests) == base::Bytes(payload.begin(), payload.end()));
  const auto cells = peers::decode_cell_digests(payload);
  FUZZ_CHECK(cells.has_value() == (size == peers::kCellDigestsSize));
  if (cells) FUZZ_CHECK(peers::encode_cell_digests(*cells) == base::Bytes(payload.begin(), payload.end()));
  return 0;
}
