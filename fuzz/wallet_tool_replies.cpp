// Fuzz target of what the wallet tools read from outside: a node's reply to the vanity lookup
// and to a registration, and the content of a wallet or key-image file with the picture bytes
// its text encodes. A kept vanity name is one this network's vanity reader accepts, and reads
// back to itself; a file's key image text is trimmed and reads back to itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/utf8.hpp"
#include "chain/address.hpp"
#include "client/key_image_file.hpp"
#include "client/request_builder.hpp"
#include "client/wallet_registration.hpp"
#include "client/wallet_restore.hpp"
#include "fuzz_support.hpp"

using namespace tarnwickfell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const base::ByteView bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto vanity = client::vanity_from_reply(bytes)) {
    const auto address = client::vanity_bytes_from_text(*vanity);
    FUZZ_CHECK(address.has_value());
    FUZZ_CHECK(address->back() == chain::kTestNetworkByte);
    FUZZ_CHECK(base::trim_white_space(*vanity) == *vanity);
    FUZZ_CHECK(client::vanity_from_reply(base::as_bytes(std::string_view(*vanity))) == vanity);
  }

  const auto reply = client::read_registration_reply(bytes);
  if (reply == client::RegistrationReply::Accepted) FUZZ_CHECK(base::trim_white_space(text) == "1");
  if (reply == client::RegistrationReply::NoAnswer) FUZZ_CHECK(base::trim_white_space(base::utf8_lossy(text)).empty());

  if (!base::utf8_valid(text)) return 0;  // the tools refuse a file that is not text before reading it
  if (auto image_text = client::key_image_text_of(text)) {
    FUZZ_CHECK(base::trim_white_space(*image_text) == *image_text);
    if (!image_text->empty() && image_text->front() != '{') {
      FUZZ_CHECK(client::key_image_text_of(*image_text) == image_text);
    }
    (void)client::key_image_picture_bytes(*image_text);
  } else {
    FUZZ_CHECK(!image_text.error().empty());
  }
  return 0;
}
