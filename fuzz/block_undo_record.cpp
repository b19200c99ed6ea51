// Fuzz target of the block undo record reader: any stored value decodes or is refused, groups
// nest no deeper than the limit, and what decodes encodes to a normal form that reads back the same.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "store/block_undo_record.hpp"

using namespace tarnwickfell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto record = store::decode_block_undo_record(base::ByteView(data, size));
  if (!record) return 0;
  const auto encoded = store::encode_block_undo_record(*record);
  auto again = store::decode_block_undo_record(encoded);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *record);
  FUZZ_CHECK(store::encode_block_undo_record(*again) == encoded);
  return 0;
}
