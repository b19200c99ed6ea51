// Fuzz target of the transaction dispatch decoder: the first byte is the type code (every kind
// code and the unknown ones), the rest the body. A record that decodes and encodes again gives
// back its bytes in normal form (vanity names in lower case), which reads back to the same hash
// and encodes to itself.
#include <cstddef>
#include <cstdint>

#include "chain/block_transaction.hpp"
#include "fuzz_support.hpp"

using namespace tarnwickfell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const base::ByteView framed(data, size);
  auto tx = chain::decode_transaction(data[0], framed.subspan(1));
  if (!tx) {
    FUZZ_CHECK(!tx.error().empty());
    return 0;
  }
  FUZZ_CHECK(chain::type_code(chain::transaction_kind(*tx)) == data[0]);
  FUZZ_CHECK(size == 1 + chain::tx_body_length(data[0]));
  (void)chain::transaction_hash(*tx);
  // Fields that are not valid text decode to a placeholder that the encoder refuses.
  auto bytes = chain::encode_transaction(*tx);
  if (!bytes) return 0;
  FUZZ_CHECK(fuzz::same_up_to_lowercase(framed, *bytes));
  auto again = chain::decode_transaction((*bytes)[0], base::ByteView(*bytes).subspan(1));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(chain::transaction_hash(*again) == chain::transaction_hash(*tx));
  FUZZ_CHECK(chain::encode_transaction(*again) == bytes);
  return 0;
}
