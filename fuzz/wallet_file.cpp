// Fuzz target of the wallet file reader: any text either reads as a SavedWallet or fails with a
// text; a wallet read back from its own file form is the same wallet in the same form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "chain/wallet_file.hpp"
#include "fuzz_support.hpp"

using namespace tarnwickfell;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_stdout();  // "Decryption Failed" on every wrong key
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto wallet = chain::deserialize_saved_wallet(text);
  if (!wallet) {
    FUZZ_CHECK(!wallet.error().empty());
    return 0;
  }
  const std::string written = chain::serialize_saved_wallet(*wallet);
  auto again = chain::deserialize_saved_wallet(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *wallet);
  FUZZ_CHECK(chain::serialize_saved_wallet(*again) == written);

  // The whole loading path: file, key image, decryption and the key checks.
  static const std::filesystem::path file = fuzz::scratch_folder() / "wallet.json";
  fuzz::write_file(file, base::as_bytes(text));
  auto loaded = chain::load_wallet(file, "fuzzing wallet key");
  if (!loaded) FUZZ_CHECK(!loaded.error().empty());
  return 0;
}
