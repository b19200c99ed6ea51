// Swap check: accept/refuse table with its texts, both parties signing.
#include <functional>

#include "fixture.hpp"
#include "verify/asset_rules.hpp"

namespace tarnwickfell::verify::testing {
namespace {

using chain::SwapTransaction;

// Puts a two-party swap through its check with one field, or a telling pair of fields, changed at
// a time, and compares the refusal text. The reference time is handed to the check as an argument,
// so the age and expiry cases do not depend on the clock. Both parties sign the same hash, which
// is taken after the last change to the contents. A second test keeps the contents fixed and
// varies only the signatures and the record of known transactions.
constexpr std::uint64_t kSideFee = 100'000'000;
// Signing time that the time cases count from. 2'592'000 seconds are 30 days and 2'678'400 are 31.
constexpr std::uint32_t kSigned = 1'700'000'000;

TEST_F(VerifyTest, SwapRulesInOrder) {
  const Wallet one = env->wallet(0);
  const Wallet two = env->wallet(1);
  env->credit_base(one.address, 10 * kSideFee);
  env->credit_base(two.address, 10 * kSideFee);
  env->put("tokens", padded("tok"), "1");
  // The second party holds 1,000 units, and value and tip are both paid from them: the default 900
  // + 9 fits, while 991 + 10 = 1,001 is one too many.
  env->credit(two.address, padded("tok"), 1'000);
  // Built with an explicit length because the literal "\0" would be read as an empty string. The
  // cases treat this item as indivisible.
  env->put("nfts", "art_1", std::string(1, '\0'));
  env->credit(two.address, "art_1", kWholeUnit);

  struct Case {
    std::string name;
    std::function<void(SwapTransaction&, std::uint32_t&)> arrange;
    std::string expected;
  };
  // The pair of UINT64_MAX guards against wrap-around: value plus tip plus fee in 64 bits would
  // come to 99,999,998, which sender1's balance covers. At an age of 31 days the offer has expired
  // as well, so the age text shows which rule is judged first. With a reference 100 seconds before
  // signing, an unsigned age would wrap to 4,294,967,196 and look far too old. Near UINT32_MAX,
  // signing time plus 30 days would wrap to 2,591,989 and refuse a valid expiry.
  const std::vector<Case> cases = {
      {"base coin against a token", [](auto&, auto&) {}, ""},
      {"base coin against itself", [](auto& tx, auto&) { tx.ticker2 = base_coin_ticker(); tx.value2 = 100; tx.tip2 = 1; },
       ""},
      {"base coin against an indivisible item",
       [](auto& tx, auto&) { tx.ticker2 = padded("art"); tx.nft_series2 = 1; tx.value2 = kWholeUnit; tx.tip2 = 0; }, ""},
      {"malformed sender2", [](auto& tx, auto&) { tx.sender2 = "x"; }, "Sender1 or Sender2 Wallet Address is Invalid."},
      {"unregistered sender1",
       [](auto& tx, auto&) { tx.sender1 = "0000000000000000000000000000000000000001.vekt"; },
       "Sender1 Wallet Address is not registered."},
      {"ticker of 14", [](auto& tx, auto&) { tx.ticker2 = padded("tok", 14); },
       "Ticker lengths are invalid. Consider padding with empty spaces"},
      {"upper-case token", [](auto& tx, auto&) { tx.ticker2 = padded("TOK"); },
       "Swap assets must be the base coin or canonical alphanumeric asset ids."},
      {"unknown series item", [](auto& tx, auto&) { tx.ticker1 = padded("art"); tx.nft_series1 = 3; },
       "Ticker1 NFT/RWA collection item does not exist."},
      {"unknown token", [](auto& tx, auto&) { tx.ticker2 = padded("nothere"); }, "Ticker2 does not exist."},
      {"indivisible item in part",
       [](auto& tx, auto&) { tx.ticker2 = padded("art"); tx.nft_series2 = 1; tx.value2 = 5; tx.tip2 = 0; },
       "Indivisible NFT/RWA swap amount must be exactly 100000000 units."},
      {"both fees short: sender1 named", [](auto& tx, auto&) { tx.txfee1 = kSideFee - 1; tx.txfee2 = 1; },
       "Swap sender1 transaction fee is below the minimum required fee of 100000000."},
      {"sender2 fee short", [](auto& tx, auto&) { tx.txfee2 = kSideFee - 1; },
       "Swap sender2 transaction fee is below the minimum required fee of 100000000."},
      {"tip of 2 on 250", [](auto& tx, auto&) { tx.tip1 = 2; },
       "Swap sender1 tip must be at least 1% of the offered amount."},
      {"item side with a tip",
       [](auto& tx, auto&) { tx.ticker2 = padded("art"); tx.nft_series2 = 1; tx.value2 = kWholeUnit; tx.tip2 = 1; },
       "Swap sender2 NFT tip must be zero."},
      {"token side of 0 needs no tip", [](auto& tx, auto&) { tx.value2 = 0; tx.tip2 = 0; }, ""},
      {"token beyond the balance", [](auto& tx, auto&) { tx.value2 = 991; tx.tip2 = 10; },
       "Insuficient funds for this Swap Transaction!"},
      {"value and tip past 64 bits", [](auto& tx, auto&) { tx.value1 = UINT64_MAX; tx.tip1 = UINT64_MAX; },
       "Insuficient funds for this Swap Transaction!"},
      {"age one second short of 31 days", [](auto& tx, auto& ref) { tx.offer_expiration = kSigned + 2'592'000; ref = kSigned + 2'678'399; },
       "This swap offer has expired."},
      {"age of 31 days: the age text first", [](auto& tx, auto& ref) { tx.offer_expiration = kSigned + 2'592'000; ref = kSigned + 2'678'400; },
       "Timestamp is to old. Transactions must be broadcast within 30 days of signing."},
      {"signed after the reference time", [](auto& tx, auto& ref) { ref = kSigned - 100; tx.offer_expiration = kSigned; }, ""},
      {"expiry before signing", [](auto& tx, auto&) { tx.offer_expiration = kSigned - 1; },
       "Offer expiration cannot be earlier than the transaction timestamp."},
      {"expiry at signing", [](auto& tx, auto& ref) { tx.offer_expiration = kSigned; ref = kSigned; }, ""},
      {"expiry 30 days out", [](auto& tx, auto&) { tx.offer_expiration = kSigned + 2'592'000; }, ""},
      {"expiry 30 days and a second out", [](auto& tx, auto&) { tx.offer_expiration = kSigned + 2'592'001; },
       "Offer expiration cannot be more than 30 days after the transaction timestamp."},
      {"reference at expiry", [](auto& tx, auto& ref) { ref = tx.offer_expiration; }, ""},
      {"reference a second after expiry", [](auto& tx, auto& ref) { ref = tx.offer_expiration + 1; },
       "This swap offer has expired."},
      {"signed near the end of time", [](auto& tx, auto& ref) { tx.timestamp = UINT32_MAX - 10; tx.offer_expiration = UINT32_MAX; ref = UINT32_MAX - 5; }, ""},
  };
  for (const auto& c : cases) {
    SwapTransaction tx;
    tx.timestamp = kSigned;
    tx.offer_expiration = kSigned + 3'600;
    tx.ticker1 = base_coin_ticker();
    tx.value1 = 250;
    // One percent of 250 is 2.5 and the minimum rounds up, so 3 is the smallest tip accepted and
    // the case with 2 fails.
    tx.tip1 = 3;
    tx.ticker2 = padded("tok");
    tx.value2 = 900;
    tx.tip2 = 9;
    tx.sender1 = one.address;
    tx.sender2 = two.address;
    tx.txfee1 = kSideFee;
    tx.txfee2 = kSideFee;
    // A minute after signing and well inside the one-hour offer; arrange may move it.
    std::uint32_t reference = kSigned + 60;
    c.arrange(tx, reference);
    // Hashed once the case has made its changes, or both signatures would cover the old contents.
    // The wallets sign even where a sender was replaced, as those cases are refused over the
    // address.
    const std::string hash = chain::swap_tx_hash(tx);
    tx.signature1 = one.sign(hash);
    tx.signature2 = two.sign(hash);
    EXPECT_EQ(outcome(verify_swap(tx, env->ctx, reference)), c.expected) << c.name;
  }
}

TEST_F(VerifyTest, SwapSignaturesAndDuplicate) {
  const Wallet one = env->wallet(0);
  const Wallet two = env->wallet(1);
  env->credit_base(one.address, 10 * kSideFee);
  env->credit_base(two.address, 10 * kSideFee);
  SwapTransaction tx;
  tx.timestamp = kSigned;
  tx.offer_expiration = kSigned + 10;
  // Base coin on both sides, so no token or item record is needed.
  tx.ticker1 = tx.ticker2 = base_coin_ticker();
  tx.sender1 = one.address;
  tx.sender2 = two.address;
  tx.txfee1 = tx.txfee2 = kSideFee;
  // One hash serves all the checks below, since replacing a signature does not change it.
  const std::string hash = chain::swap_tx_hash(tx);
  // A genuine signature of the right hash by the wrong wallet, so only the match with sender1 can
  // fail.
  tx.signature1 = two.sign(hash);
  tx.signature2 = two.sign(hash);
  EXPECT_EQ(outcome(verify_swap(tx, env->ctx, kSigned)), "Invalid signature1 the RewardsTransaction.");
  // With the first signature put right, the second is now the one from the wrong wallet.
  tx.signature1 = one.sign(hash);
  tx.signature2 = one.sign(hash);
  EXPECT_EQ(outcome(verify_swap(tx, env->ctx, kSigned)), "Invalid signature2 the RewardsTransaction.");
  tx.signature2 = two.sign(hash);
  // Accepted before the hash is recorded, which leaves the record as the only cause of the refusal
  // that follows.
  EXPECT_EQ(outcome(verify_swap(tx, env->ctx, kSigned)), "");
  env->record_txid(hash);
  EXPECT_EQ(outcome(verify_swap(tx, env->ctx, kSigned)), "This transaction already exists.");
}

}  // namespace
}  // namespace tarnwickfell::verify::testing
