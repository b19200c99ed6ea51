// Fuzz target of the wallet registry reply as the tools read it: whatever the payload, a key is
// handed out only for the address it derives, the first record naming the address decides, and
// trailing bytes after the last whole record are never read.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "chain/address.hpp"
#include "chain/keys.hpp"
#include "client/wallet_registry_lookup.hpp"
#include "fuzz_support.hpp"

using namespace tarnwickfell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const base::ByteView payload(data, size);
  // The address looked for: the first record's, so matches are common.
  chain::ShortAddress address{};
  std::copy_n(data, std::min(size, address.size()), address.begin());
  const auto match = client::match_registry_record(payload, address);
  if (match.verdict == client::RegistryVerdict::Key) {
    FUZZ_CHECK(match.public_key.size() == chain::kPublicKeySize);
    FUZZ_CHECK(chain::meets_wallet_key_rule(match.public_key));
    const auto derived = chain::short_address_from_public_key(match.public_key);
    FUZZ_CHECK(derived.has_value() && *derived == address);
  } else {
    FUZZ_CHECK(match.public_key.empty());
  }
  // Bytes after the last whole record change nothing.
  const std::size_t whole = size - size % client::kRegistryRecordSize;
  const auto cut = client::match_registry_record(payload.first(whole), address);
  FUZZ_CHECK(cut.verdict == match.verdict && cut.public_key == match.public_key);
  return 0;
}
