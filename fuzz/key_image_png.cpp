// Fuzz target of the key-image reader on picture bytes: the input is the picture file, which the
// wallet file carries as Base64. A key text read from a picture draws a picture that reads back
// to the same key text.
#include <cstddef>
#include <cstdint>

#include "base/base64.hpp"
#include "chain/key_image.hpp"
#include "fuzz_support.hpp"

using namespace tarnwickfell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = base::base64_encode(base::ByteView(data, size));
  auto key_text = chain::key_image_to_text(text);
  if (!key_text) return 0;
  FUZZ_CHECK(key_text->size() <= chain::kMaxKeyTextSize);
  auto drawn = chain::key_text_to_image(*key_text);
  FUZZ_CHECK(drawn.has_value());
  auto again = chain::read_key_image(*drawn);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *key_text);
  return 0;
}
