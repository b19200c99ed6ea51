// Fuzz target of the wallet registry page exchange: the first 26 bytes are a page
// request as a peer sends it (command 59's arguments; one out of range asks the whole
// registry a page of 1,024), the rest a peer's page reply. A reply the node takes holds
// at most the entries asked for, in strictly ascending order within the range asked, and
// says more only after a full page.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "protocol/registry_pages.hpp"

using namespace tarnwickfell;
using namespace tarnwickfell::protocol::registry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kRegistryPageArgsSize) return 0;
  const base::ByteView args(data, kRegistryPageArgsSize);
  const base::ByteView payload(data + kRegistryPageArgsSize, size - kRegistryPageArgsSize);
  auto request = decode_page_request(args);
  if (request) FUZZ_CHECK(encode_page_request(*request) == base::Bytes(args.begin(), args.end()));
  const RegistryPageRequest asked = request.value_or(RegistryPageRequest{
      {}, static_cast<std::uint16_t>(kRegistryCells - 1), static_cast<std::uint16_t>(kRegistryPageEntries)});
  if (registry_page_fault(payload, asked)) return 0;
  const std::size_t n = page_entries(payload);
  FUZZ_CHECK(payload.size() == 1 + n * kRegistryEntrySize);
  FUZZ_CHECK(n <= asked.most);
  if (page_has_more(payload)) FUZZ_CHECK(n == asked.most);
  const std::uint8_t* previous = nullptr;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* a = payload.data() + 1 + i * kRegistryEntrySize;
    FUZZ_CHECK(!std::lexicographical_compare(a, a + kRegistryAddressSize, asked.start.begin(), asked.start.end()));
    FUZZ_CHECK(registry_cell(base::ByteView(a, kRegistryAddressSize)) <= asked.last_cell);
    if (previous) FUZZ_CHECK(std::lexicographical_compare(previous, previous + kRegistryAddressSize, a,
                                                          a + kRegistryAddressSize));
    previous = a;
  }
  return 0;
}
