// Fuzz target of UTF-8 reading: validation, lossy decoding, scalar walking, White_Space trimming
// and lowercase mapping on any bytes. Lossy decoding always gives valid text, and valid text
// keeps its scalars through a decode and re-encode.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "fuzz_support.hpp"

using namespace tarnwickfell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = base::utf8_valid(text);
  const std::string lossy = base::utf8_lossy(text);
  FUZZ_CHECK(base::utf8_valid(lossy));
  if (valid) FUZZ_CHECK(lossy == text);
  FUZZ_CHECK(base::utf8_field_to_string(base::as_bytes(text)) == (valid ? std::string(text) : "Invalid UTF-8 Data"));

  // Walking the scalars of any text stays inside it.
  std::size_t scalars = 0;
  std::string rebuilt;
  for (std::size_t pos = 0; pos < size; ++scalars) {
    const std::size_t before = pos;
    const char32_t cp = base::utf8_next(text, pos);
    FUZZ_CHECK(pos > before && pos <= size);
    base::utf8_append(rebuilt, cp);
  }
  if (valid) {
    FUZZ_CHECK(rebuilt == text);
    FUZZ_CHECK(scalars == base::utf8_scalar_count(text));
  }

  const std::string_view trimmed = base::trim_white_space(text);
  FUZZ_CHECK(trimmed.size() <= size);
  FUZZ_CHECK(trimmed.data() >= text.data() && trimmed.data() + trimmed.size() <= text.data() + size);
  const std::string lower = base::to_lowercase(text);
  if (valid) FUZZ_CHECK(base::utf8_valid(lower));
  return 0;
}
