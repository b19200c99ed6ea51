// credit_repay_maker: pays an amount towards a loan contract named by its
// hash, with a tip for the miner (loan payment, kind 8), and writes its file.
// Usage: credit_repay_maker (every answer is asked)
#include <string>

#include "chain/kinds/loan_kinds.hpp"
#include "client/maker.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

constexpr std::uint64_t kShownMinimumFee = kUnitsPerCoin / 100;

}  // namespace

int main(int argc, char** argv) {
  MakerRun run(argc, argv);
  chain::UnsignedContractPaymentTransaction tx;
  tx.timestamp = run.now();

  // The hash is checked here: the node can never accept a payment to a malformed one.
  const auto contract = hash_hex_lower(run.ask("Please enter the loan contract hash: "));
  run.check(contract.has_value(), "Loan contract hash must be 64 hexadecimal characters.\n", Stream::Err);
  tx.contract_hash = contract.value_or("");
  tx.payback_amount = run.ask_amount("Please enter the payment amount: (eg. 12.5): ", "Please enter a valid amount");
  // Neither the tip's share of the payment nor the shown minimum fee is
  // compared here: the node decides.
  tx.tip = run.ask_amount("Please enter the miner tip: (must be at least 1% of payment amount): ",
                          "Please enter a valid amount");
  tx.txfee = run.ask_fee(
      {.prompt = fee_question_text("Please enter the amount for the fee: (eg. 0.001, minimum fee ", kShownMinimumFee),
       .fatal_text = "Please enter a valid fee"});
  run.unlock_wallet();
  tx.address = run.own_address("wallet invalid: ");
  if (run.ended()) return run.exit_status();

  base::json::Object file;
  file.set("txtype", tx.txtype);
  file.set("timestamp", tx.timestamp);
  file.set("payback_amount", tx.payback_amount);
  file.set("contract_hash", tx.contract_hash);
  file.set("address", tx.address);
  file.set("tip", tx.tip);
  file.set("txfee", tx.txfee);
  run.sign_and_write({.compact = chain::serialize_unsigned_contract_payment(tx), .members = std::move(file)});
  return run.exit_status();
}
