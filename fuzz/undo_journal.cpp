// Fuzz target of the stored values the undo journal reads back when it puts state back (the
// token supply record): any bytes either decode or fail, and a decoded value encodes to them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "fuzz_support.hpp"
#include "store/undo_journal.hpp"

using namespace tarnwickfell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const base::ByteView bytes(data, size);
  if (auto supply = store::decode_token_supply(bytes)) {
    const base::Bytes encoded = store::encode_u64(*supply);
    FUZZ_CHECK(std::equal(encoded.begin(), encoded.end(), data, data + size));
  } else {
    FUZZ_CHECK(size != store::kTokenSupplySize);
  }
  // The storage rollback record: a marker byte, then the previous value when there was one.
  const base::Bytes record = store::encode_rollback_value(std::optional<base::Bytes>(base::Bytes(data, data + size)));
  FUZZ_CHECK(record.size() == size + 1 && record[0] == 1);
  return 0;
}
