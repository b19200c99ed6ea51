// Fuzz target of the node's judgement of a peer's wallet registry reply: any payload is
// judged on its whole entries only (bytes after the last one change nothing), and a reply
// that passes has no more entries than the limit, in strictly ascending address order.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "peers/wallet_enrollment.hpp"

using namespace tarnwickfell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const base::ByteView payload(data, size);
  // The limit from the first byte: small limits make the count refusal common.
  const std::size_t limit = size == 0 ? 0 : data[0] % 8;
  const auto fault = peers::registry_reply_fault(payload, limit);
  const std::size_t whole = size - size % peers::kRegistryEntrySize;
  FUZZ_CHECK(peers::registry_reply_fault(payload.first(whole), limit) == fault);
  if (!fault) {
    FUZZ_CHECK(whole / peers::kRegistryEntrySize <= limit);
    for (std::size_t at = peers::kRegistryEntrySize; at < whole; at += peers::kRegistryEntrySize)
      FUZZ_CHECK(std::lexicographical_compare(data + at - peers::kRegistryEntrySize,
                                              data + at - peers::kRegistryEntrySize + 22, data + at, data + at + 22));
  }
  return 0;
}
