// Fuzz target of the save journal reader: any file content reads as the journal's records up to
// the first torn or damaged one, never more than the file holds.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "store/save_journal.hpp"

using namespace tarnwickfell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path file = fuzz::scratch_folder() / "save.journal";
  fuzz::write_file(file, base::ByteView(data, size));
  auto contents = store::read_save_journal(file);
  FUZZ_CHECK(contents.has_value());
  FUZZ_CHECK(contents->has_value());
  const auto& c = **contents;
  // Every string costs its 4-byte length at least, every record 9 bytes of framing.
  FUZZ_CHECK(c.row_marks.size() * 12 <= size);
  FUZZ_CHECK(c.signature_marks.size() * 4 <= size);
  FUZZ_CHECK(c.balance_images.size() * 9 <= size);
  return 0;
}
