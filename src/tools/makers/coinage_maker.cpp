// coinage_maker: creates a new token with its ticker, its amount in whole
// tokens and whether its supply is capped (create token, kind 3).
// Usage: coinage_maker (every answer is asked)
#include <string>

#include "chain/kinds/asset_kinds.hpp"
#include "client/maker.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

constexpr std::uint64_t kShownMinimumFee = 500 * kUnitsPerCoin;

}  // namespace

int main(int argc, char** argv) {
  MakerRun run(argc, argv);
  chain::UnsignedCreateTokenTransaction tx;
  tx.time = run.now();

  const auto ticker = normalize_token_ticker(run.ask(
      "Please enter the ticker / token name you wish to create. This can be 3 to 15 characters and must be 100% "
      "unique. First come first serve: "));
  run.check(ticker.has_value(), "Ticker must normalize to 3-15 alphanumeric characters.\n");
  tx.ticker = ticker.value_or("");
  // Whole tokens, in units of 1e-8 token.
  const auto tokens = run.ask_count<std::uint64_t>(
      "Please enter the amount of coins or tokens to create: (eg. 1, 1000, 100000, etc): ", "Please enter a valid token amount.");
  const auto units = whole_tokens_to_units(tokens);
  if (!run.ended() && !units) MakerRun::fatal("Please enter a valid token amount.", "more than the largest amount");
  tx.number = units.value_or(0);
  tx.hard_limit = run.ask_count<std::uint8_t>("Should this token have a hard cap? Enter 1 for yes or 0 for no: ",
                                              "Please enter 1 or 0.");
  run.check(tx.hard_limit <= 1, "hard_limit must be 1 or 0.\n");
  // The minimum is shown only: a smaller fee is the node's to refuse.
  tx.txfee = run.ask_fee(
      {.prompt = fee_question_text("Please enter the amount for the fee: (eg. 500, minimum fee ", kShownMinimumFee),
       .fatal_text = "Please enter a valid value."});
  run.unlock_wallet();
  tx.creator = run.own_address("creatpr wallet invalid: ");
  if (run.ended()) return run.exit_status();

  base::json::Object file;
  file.set("txtype", tx.txtype);
  file.set("timestamp", tx.time);
  file.set("creator", tx.creator);
  file.set("ticker", tx.ticker);
  file.set("number", tx.number);
  file.set("hard_limit", tx.hard_limit);
  file.set("txfee", tx.txfee);
  run.sign_and_write({.compact = chain::serialize_unsigned_create_token(tx), .members = std::move(file)});
  return run.exit_status();
}
