// Fuzz target of the stored values the undo journal reads back when it puts state back (the
// token supply record): any bytes either decode or fail; the 8-byte integer form encodes back to
// the same bytes, and the decimal text form (any other length) reads as the number it spells.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "store/undo_journal.hpp"

using namespace tarnwickfell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const base::ByteView bytes(data, size);
  if (auto supply = store::decode_token_supply(bytes)) {
    if (size == store::kTokenSupplySize) {
      const base::Bytes encoded = store::encode_u64(*supply);
      FUZZ_CHECK(std::equal(encoded.begin(), encoded.end(), data, data + size));
    } else {
      std::string_view text(reinterpret_cast<const char*>(data), size);
      FUZZ_CHECK(!text.empty() && text.size() <= 20 && text.find_first_not_of("0123456789") == std::string_view::npos);
      const std::size_t first = text.find_first_not_of('0');
      FUZZ_CHECK(std::to_string(*supply) == (first == std::string_view::npos ? "0" : text.substr(first)));
    }
  } else {
    FUZZ_CHECK(size != store::kTokenSupplySize);
  }
  // The storage rollback record: a marker byte, then the previous value when there was one.
  const base::Bytes record = store::encode_rollback_value(std::optional<base::Bytes>(base::Bytes(data, data + size)));
  FUZZ_CHECK(record.size() == size + 1 && record[0] == 1);
  return 0;
}
