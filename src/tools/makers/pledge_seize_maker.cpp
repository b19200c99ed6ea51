// pledge_seize_maker: a party to a loan contract claims its collateral
// (collateral claim, kind 9) and writes its transaction file.
// Usage: pledge_seize_maker (every answer is asked)
#include <string>

#include "chain/kinds/loan_kinds.hpp"
#include "client/maker.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

constexpr std::uint64_t kShownMinimumFee = 3 * kUnitsPerCoin;

}  // namespace

int main(int argc, char** argv) {
  MakerRun run(argc, argv);
  chain::UnsignedCollateralClaimTransaction tx;
  tx.time = run.now();

  // The hash is checked here: the node can never accept a claim on a malformed one.
  const auto contract = hash_hex_lower(run.ask("Please enter the loan contract hash: "));
  run.check(contract.has_value(), "Loan contract hash must be 64 hexadecimal characters.\n", Stream::Err);
  tx.contract_hash = contract.value_or("");
  // The minimum is shown only: a smaller fee is the node's to refuse.
  tx.txfee = run.ask_fee(
      {.prompt = fee_question_text("Please enter the amount for the fee: (eg. 1.0, minimum fee ", kShownMinimumFee),
       .fatal_text = "Please enter a valid fee"});
  run.unlock_wallet();
  tx.address = run.own_address("wallet invalid: ");
  if (run.ended()) return run.exit_status();

  base::json::Object file;
  file.set("txtype", tx.txtype);
  file.set("timestamp", tx.time);
  file.set("contract_hash", tx.contract_hash);
  file.set("address", tx.address);
  file.set("txfee", tx.txfee);
  run.sign_and_write({.compact = chain::serialize_unsigned_collateral_claim(tx), .members = std::move(file)});
  return run.exit_status();
}
