// Fuzz target of the strict Base64 reader: any text either decodes or fails with its text, and a
// decoded text is exactly the encoding of its bytes (padding and spare bits leave no choice).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/base64.hpp"
#include "fuzz_support.hpp"

using namespace tarnwickfell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto bytes = base::base64_decode(text);
  if (!bytes) {
    FUZZ_CHECK(!bytes.error().empty());
    return 0;
  }
  FUZZ_CHECK(base::base64_encode(*bytes) == text);
  return 0;
}
