// trade_maker: offers a swap of one asset for another with a named partner;
// writes the offer signed by the user as "signature1", for the partner to
// counter-sign.
#include <string>

#include "chain/kinds/swap.hpp"
#include "client/maker.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

constexpr std::string_view kAssetRefused =
    "Swap asset must be the base coin or normalize to 3-15 alphanumeric characters.\n";
// The node refuses an offer that runs longer than this past its own time.
constexpr std::uint64_t kLongestOfferHours = 720;

}  // namespace

int main(int argc, char** argv) {
  MakerRun run(argc, argv);
  chain::UnsignedSwapTransaction tx;
  tx.timestamp = run.now();

  tx.ticker1 = run.ask_asset("Please enter the coin or token you wish to send during the swap: ", kAssetRefused);
  tx.nft_series1 = run.ask_count<std::uint32_t>(
      "Please enter the NFT series number for the asset you are sending, or 0 for coins/tokens/1of1 NFTs: ",
      "Please enter a valid number");
  tx.value1 = run.ask_amount("Please enter the amount of coins or tokens to send: (eg. 23.4): ",
                             "Please enter a valid amount.");
  tx.ticker2 = run.ask_asset("Please enter the coin or token you wish to receive during the swap: ", kAssetRefused);
  tx.nft_series2 = run.ask_count<std::uint32_t>(
      "Please enter the NFT series number for the asset you expect to receive, or 0 for coins/tokens/1of1 NFTs: ",
      "Please enter a valid number");
  tx.value2 = run.ask_amount("Please enter the amount of coins or tokens you expect to receive: (eg. 23.4): ",
                             "Please enter a valid amount.");

  run.unlock_wallet();
  tx.sender2 = run.counterparty(run.ask("Please enter the wallet address of the account you are swapping with: "),
                                true, "receiver wallet is not valid: ");

  tx.tip1 = run.ask_amount("Pleased enter the amount for the first miner tip: (must be at least 1% of token 1): ",
                           "Please enter a valid value.");
  tx.tip2 = run.ask_amount("Please enter the amount for the second miner tip: (must be at least 1% of token 2): ",
                           "Please enter a valid value.");
  tx.txfee1 = run.ask_amount("Please enter the amount for the fee you will pay: (eg. 0.001, minimum fee " +
                                 eight_decimals(kUnitsPerCoin) + " each party): ",
                             "Please enter a valid value.");
  tx.txfee2 = run.ask_amount("Please enter the amount for the fee other party will pay pay: (eg. 0.001, minimum fee " +
                                 eight_decimals(kUnitsPerCoin) + " each party): ",
                             "Please enter a valid value.");

  const auto hours = run.ask_count<std::uint64_t>("Please enter how many hours until the offer expires (eg. 72): ",
                                                  "Invalid input");
  run.check(hours <= kLongestOfferHours, "The offer can expire at most " + std::to_string(kLongestOfferHours) +
                                             " hours (30 days) after it was made.\n");
  const std::uint64_t expiry = std::uint64_t{tx.timestamp} + 3'600 * std::min(hours, kLongestOfferHours);
  run.check(expiry <= UINT32_MAX, "The offer's expiry does not fit in a 32-bit time stamp.\n");
  tx.offer_expiration = static_cast<std::uint32_t>(expiry);

  tx.sender1 = run.own_address("sender wallet invalid: ");

  base::json::Object file;
  file.set("txtype", tx.txtype);
  file.set("timestamp", tx.timestamp);
  file.set("offer_expiration", tx.offer_expiration);
  file.set("ticker1", tx.ticker1);
  file.set("nft_series1", tx.nft_series1);
  file.set("value1", tx.value1);
  file.set("ticker2", tx.ticker2);
  file.set("nft_series2", tx.nft_series2);
  file.set("value2", tx.value2);
  file.set("sender1", tx.sender1);
  file.set("sender2", tx.sender2);
  file.set("tip1", tx.tip1);
  file.set("tip2", tx.tip2);
  file.set("txfee1", tx.txfee1);
  file.set("txfee2", tx.txfee2);
  run.sign_and_write(
      {.compact = chain::serialize_unsigned_swap(tx), .members = std::move(file), .signature_member = "signature1"});
  return run.exit_status();
}
