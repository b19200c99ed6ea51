// Fuzz target of the hex reader: any text either decodes or fails with its text, and a decoded
// text writes back as its own lowercase form.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/hex.hpp"
#include "fuzz_support.hpp"

using namespace tarnwickfell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto bytes = base::hex_decode(text);
  if (bytes) {
    FUZZ_CHECK(bytes->size() * 2 == size);
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    FUZZ_CHECK(base::hex_lower(*bytes) == lower);
  } else {
    FUZZ_CHECK(!bytes.error().empty());
  }
  std::array<std::uint8_t, 32> fixed{};
  auto into = base::hex_decode_into(text, fixed);
  FUZZ_CHECK(into.has_value() == (bytes.has_value() && size == 64));
  (void)base::hash_hex_to_u64(text);
  return 0;
}
