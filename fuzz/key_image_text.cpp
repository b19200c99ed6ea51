// Fuzz target of the key-image reader on the text a wallet file holds (Base64 of a picture), and
// of the key text decryption that follows it: both refuse what they cannot read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "chain/key_image.hpp"
#include "fuzz_support.hpp"

using namespace tarnwickfell;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_stdout();  // "Decryption Failed" on every wrong key
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto key_text = chain::key_image_to_text(text);
  if (key_text) {
    FUZZ_CHECK(key_text->size() <= chain::kMaxKeyTextSize);
    (void)chain::decrypt_key_text(*key_text, "fuzzing wallet key");
  }
  // The same text taken as a key text (IV, tag, ciphertext in Base64).
  (void)chain::decrypt_key_text(text, "fuzzing wallet key");
  return 0;
}
