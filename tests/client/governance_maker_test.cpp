// The governance fee rule beside the float results a double-precision reading
// would give, and the token answers shared by the token and NFT makers.
#include <gtest/gtest.h>

#include "client/governance_maker.hpp"

namespace tarnwickfell::client {
namespace {

TEST(GovernanceFee, ExactUnitsTheMinimumAndTheRefusals) {
  const std::string invalid = "Please enter a valid transaction fee.";
  const std::string below = "Transaction fee must be at least 1.00000000.";
  struct Case {
    std::string text;
    std::expected<std::uint64_t, std::string> fee;
  };
  const std::vector<Case> cases = {
      {"1", 100'000'000},
      {"1.00000000", 100'000'000},
      {" 2.5 ", 250'000'000},
      {"1e3", 100'000'000'000},
      {"1.00000001", 100'000'001},
      {"0.99999999", std::unexpected(below)},
      {"0", std::unexpected(below)},
      // A double reading rounds these to 100,000,000 and 100,000,001: exact
      // reading refuses a ninth decimal instead.
      {"1.000000004", std::unexpected(invalid)},
      {"1.000000006", std::unexpected(invalid)},
      // A double reading saturates this to the largest u64; the mempool holds signed 64-bit fees.
      {"1e20", std::unexpected(invalid)},
      {"-0", std::unexpected(invalid)},
      {"-1", std::unexpected(invalid)},
      {"inf", std::unexpected(invalid)},
      {"NaN", std::unexpected(invalid)},
      {"abc", std::unexpected(invalid)},
      {"", std::unexpected(invalid)},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_governance_fee(c.text, kGovernanceMinimumFee), c.fee) << c.text;
  EXPECT_EQ(parse_governance_fee("0.5", 10'000), 50'000'000u);
  EXPECT_EQ(parse_governance_fee("0.00001", 10'000), std::unexpected(std::string("Transaction fee must be at least 0.00010000.")));
}

TEST(TokenAnswers, TickersWithoutABaseCoinAndWholeTokens) {
  EXPECT_EQ(normalize_token_ticker(" Gold Coin 2 "), "goldcoin2      ");
  EXPECT_EQ(normalize_token_ticker("a\tb c"), "abc            ");
  EXPECT_EQ(normalize_token_ticker("VEKT"), "vekt           ");
  for (const char* refused : {"", "   ", "ab", "A_B", "gold-coin", "a\vbc", "\xc3\xa9" "12", "abcdefghijklmnop"})
    EXPECT_FALSE(normalize_token_ticker(refused)) << refused;
  EXPECT_EQ(whole_tokens_to_units(5), 500'000'000u);
  EXPECT_EQ(whole_tokens_to_units(92'233'720'368), 9'223'372'036'800'000'000u);
  EXPECT_FALSE(whole_tokens_to_units(92'233'720'369));
  EXPECT_FALSE(whole_tokens_to_units(UINT64_MAX));
}

}  // namespace
}  // namespace tarnwickfell::client
