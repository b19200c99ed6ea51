// Fuzz target of the answers the governance and token makers read: a fee is
// refused or at least the minimum and whole units; a token ticker is refused
// or 15 bytes of lowercase letters and digits then spaces.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/governance_maker.hpp"
#include "fuzz_support.hpp"

using namespace tarnwickfell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto fee = client::parse_governance_fee(text, client::kGovernanceMinimumFee)) {
    FUZZ_CHECK(*fee >= client::kGovernanceMinimumFee && *fee <= client::kMaxAmountUnits);
  } else {
    FUZZ_CHECK(!fee.error().empty());
  }
  if (auto ticker = client::normalize_token_ticker(text)) {
    FUZZ_CHECK(ticker->size() == client::kTickerWidth);
    bool in_padding = false;
    for (char c : *ticker) {
      const bool name_char = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
      FUZZ_CHECK(in_padding ? c == ' ' : (name_char || c == ' '));
      in_padding = in_padding || c == ' ';
    }
  }
  return 0;
}
