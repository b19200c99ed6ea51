// Fuzz target of the makers' answer readers and the broadcast's answer reader:
// an amount either gives units within the limit that write back to the same
// units, or a refusal with its words; a ticker is always 15 bytes; a node's
// answer prints without control characters.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/broadcast.hpp"
#include "client/maker_amounts.hpp"
#include "fuzz_support.hpp"

using namespace tarnwickfell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (unsigned decimals : {client::kCoinDecimals, 0u}) {
    auto units = client::to_base_units(text, decimals);
    if (units) {
      FUZZ_CHECK(*units <= client::kMaxAmountUnits);
      if (decimals == client::kCoinDecimals) FUZZ_CHECK(client::to_base_units(client::eight_decimals(*units)) == *units);
    } else {
      FUZZ_CHECK(!units.error().text().empty());
    }
  }
  if (auto ticker = client::normalize_asset_ticker(text, "VEKT           ")) FUZZ_CHECK(ticker->size() == 15);
  const auto answer = client::read_broadcast_answer(base::ByteView(data, size));
  for (unsigned char c : answer.printable) FUZZ_CHECK(c >= 0x20 && c != 0x7F);
  return 0;
}
