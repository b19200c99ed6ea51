// Fuzz target of header unpacking, from bytes and from the start of a block file. A header that
// unpacks packs back to exactly its 83 bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "chain/block.hpp"
#include "fuzz_support.hpp"
#include "store/block_file.hpp"

using namespace tarnwickfell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const base::ByteView bytes(data, size);
  auto header = chain::unpack_block_header(bytes);

  static const store::BlockFolder folder{fuzz::scratch_folder() / "blocks", "vekt"};
  fuzz::write_file(folder.file_of(3), bytes);
  auto from_file = store::unpack_header(folder, 3);
  // The file reader looks at the first 83 bytes only.
  auto head = chain::unpack_block_header(bytes.first(std::min(size, chain::kBlockHeaderSize)));
  FUZZ_CHECK(from_file.has_value() == head.has_value());
  if (from_file) FUZZ_CHECK(*from_file == *head);

  if (!header) return 0;
  FUZZ_CHECK(size == chain::kBlockHeaderSize);
  auto packed = chain::block_header_to_bytes(*header);
  FUZZ_CHECK(packed.has_value());
  FUZZ_CHECK(std::equal(packed->begin(), packed->end(), data, data + size));
  (void)chain::compute_block_hash(*header);
  return 0;
}
