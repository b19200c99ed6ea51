// Fuzz target of the block file decoder: the bytes as they arrive (downloaded block) and as a
// stored file. A block that decodes and encodes again gives back its bytes in the records'
// normal form (vanity names in lower case).
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "store/block_loading.hpp"

using namespace tarnwickfell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const base::ByteView bytes(data, size);
  auto block = store::load_by_binary_data(bytes);

  static const store::BlockFolder folder{fuzz::scratch_folder() / "blocks", "vekt"};
  fuzz::write_file(folder.file_of(7), bytes);
  auto stored = store::load_by_block_number(folder, 7);
  FUZZ_CHECK(block.has_value() == stored.has_value());
  if (!block) {
    FUZZ_CHECK(!block.error().empty());
    return 0;
  }
  FUZZ_CHECK(block->transactions.size() == block->records.size());
  FUZZ_CHECK(stored->header == block->header);
  FUZZ_CHECK(stored->records == block->records);
  std::size_t at = store::kFirstRecordOffset;
  for (const auto& record : block->records) {
    FUZZ_CHECK(record.size() <= size - at);
    FUZZ_CHECK(std::equal(record.begin(), record.end(), data + at));
    at += record.size();
  }
  FUZZ_CHECK(at == size);
  auto encoded = chain::block_to_bytes(*block);
  if (!encoded) return 0;  // a record field that is not valid text
  FUZZ_CHECK(fuzz::same_up_to_lowercase(bytes, *encoded));
  return 0;
}
