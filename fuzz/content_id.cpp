// Fuzz target of the content identifier readers: multibase texts of every encoding, varints, and
// the identifier test, on any text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "verify/content_id.hpp"

using namespace tarnwickfell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto bytes = verify::multibase_decode(text)) {
    std::size_t pos = 0;
    while (pos < bytes->size()) {
      const std::size_t before = pos;
      if (!verify::read_varint(*bytes, pos)) break;
      FUZZ_CHECK(pos > before && pos <= bytes->size());
    }
  }
  std::size_t pos = 0;
  const base::ByteView raw(data, size);
  if (verify::read_varint(raw, pos)) FUZZ_CHECK(pos > 0 && pos <= size && pos <= 9);
  (void)verify::is_content_identifier(text);
  return 0;
}
