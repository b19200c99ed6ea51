// coinage_mint_maker: issues more of an existing token, a count of whole
// tokens (issue token, kind 11), and writes its transaction file.
// Usage: coinage_mint_maker (every answer is asked)
#include <string>

#include "chain/kinds/asset_kinds.hpp"
#include "client/maker.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

constexpr std::uint64_t kShownMinimumFee = 100 * kUnitsPerCoin;

}  // namespace

int main(int argc, char** argv) {
  MakerRun run(argc, argv);
  chain::UnsignedIssueTokenTransaction tx;
  tx.time = run.now();

  const auto ticker = normalize_token_ticker(run.ask("Please enter the ticker / token name you wish to issue more of: "));
  run.check(ticker.has_value(), "Ticker must normalize to 3-15 alphanumeric characters.\n");
  tx.ticker = ticker.value_or("");
  // Whole tokens, in units of 1e-8 token.
  const auto tokens = run.ask_count<std::uint64_t>("Please enter the amount of additional tokens to issue: ",
                                                   "Please enter a valid token amount.");
  const auto units = whole_tokens_to_units(tokens);
  if (!run.ended() && !units) MakerRun::fatal("Please enter a valid token amount.", "more than the largest amount");
  tx.number = units.value_or(0);
  // The minimum is shown only: a smaller fee is the node's to refuse.
  tx.txfee = run.ask_fee(
      {.prompt = fee_question_text("Please enter the amount for the fee: (eg. 0.0001, minimum fee ", kShownMinimumFee),
       .fatal_text = "Please enter a valid fee."});
  run.unlock_wallet();
  tx.creator = run.own_address("creator wallet invalid: ");
  if (run.ended()) return run.exit_status();

  base::json::Object file;
  file.set("txtype", tx.txtype);
  file.set("timestamp", tx.time);
  file.set("creator", tx.creator);
  file.set("ticker", tx.ticker);
  file.set("number", tx.number);
  file.set("txfee", tx.txfee);
  run.sign_and_write({.compact = chain::serialize_unsigned_issue_token(tx), .members = std::move(file)});
  return run.exit_status();
}
