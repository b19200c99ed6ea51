// destroy_maker: burns an amount of a token, or an NFT of a series, held by
// the user's wallet (burn, kind 10) and writes its transaction file.
// Usage: destroy_maker (every answer is asked; --config names the settings)
#include <string>

#include "chain/kinds/asset_kinds.hpp"
#include "client/maker.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

constexpr std::uint64_t kShownMinimumFee = 10'000;

}  // namespace

int main(int argc, char** argv) {
  MakerRun run(argc, argv);
  chain::UnsignedBurnTransaction tx;
  tx.time = run.now();

  tx.coin = run.ask_asset("Please enter the token or NFT name you wish to burn: ",
                          "Burn asset must normalize to 3-15 alphanumeric characters.\n");
  run.check(run.ended() || !is_base_ticker(tx.coin, run.base_ticker()),
            "Base coin cannot be burned with this transaction type.\n");
  tx.nft_series = run.ask_count<std::uint32_t>(
      "Please enter the NFT series number to burn, or 0 for standard tokens / 1of1 NFTs: ",
      "Please enter a valid NFT series number.");
  tx.value = run.ask_amount("Please enter the burn amount: (use 1.0 for NFTs) ", "Please enter a valid amount.");
  // The minimum is shown only: a smaller fee is the node's to refuse.
  tx.txfee = run.ask_fee(
      {.prompt = fee_question_text("Please enter the amount for the fee: (eg. 0.0001, minimum fee ", kShownMinimumFee),
       .fatal_text = "Please enter a valid fee."});
  run.unlock_wallet();
  tx.address = run.own_address("burner wallet invalid: ");
  if (run.ended()) return run.exit_status();

  base::json::Object file;
  file.set("txtype", tx.txtype);
  file.set("timestamp", tx.time);
  file.set("address", tx.address);
  file.set("coin", tx.coin);
  file.set("nft_series", tx.nft_series);
  file.set("value", tx.value);
  file.set("txfee", tx.txfee);
  run.sign_and_write({.compact = chain::serialize_unsigned_burn(tx), .members = std::move(file)});
  return run.exit_status();
}
