// Fuzz target of a peer's wallet registry digests reply (command 58): only exactly
// 8,192 bytes decode, and what decodes encodes back to the same bytes.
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
  return 0;
}
