// credit_seal_check: the borrower's check of a loan contract offer: every
// term shown for agreement, the offer's hash recomputed from its terms, and
// the contract counter-signed into ./transactions.
// Usage: credit_seal_check <path/to/file.json>
#include <string>

#include "base/utf8.hpp"
#include "chain/kinds/loan_kinds.hpp"
#include "chain/kinds/record_codec.hpp"
#include "client/maker.hpp"
#include "client/offer_file.hpp"
#include "config/network_paths.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;
using base::json::Value;

constexpr std::string_view kNotValid = "Transaction is not valid\n";

// Maps the one-letter period code to the word shown in the question: " W " is trimmed and lowered
// to "w" and gives "weekly". Any other code reads "unknown" instead of being refused here, so the
// borrower sees it and decides. The result is for display; the contract keeps the code as the
// offer has it.
std::string period_word(std::string_view period) {
  const std::string p = base::to_lowercase(base::trim_white_space(period));
  if (p == "d") return "daily";
  if (p == "w") return "weekly";
  if (p == "m") return "monthly";
  return "unknown";
}

std::string trimmed(std::string_view text) { return std::string(base::trim_white_space(text)); }

}  // namespace

int main(int argc, char** argv) {
  MakerRun run(argc, argv);
  // Must come first: the dereference of argument 1 below relies on exactly one argument being
  // present.
  if (run.argument_count() != 1) {
    run.usage("Usage: ./credit_seal_check <path/to/file.json>\n");
    return run.exit_status();
  }
  const std::string path = *run.argument(1);
  // Read before the wallet is unlocked, so an unreadable offer ends the run without touching the
  // wallet.
  auto offer = read_offer(path);
  if (!offer) {
    run.end(offer.error());
    return run.exit_status();
  }
  run.unlock_wallet();

  // The one copy of the terms: the questions, the recomputed hash and the signed text all draw on
  // c, so the borrower signs the values that were shown. A term added here needs its own question
  // below.
  chain::UnsignedLoanContractTransaction c;
  c.timestamp = static_cast<std::uint32_t>(offer->integer("timestamp"));
  c.loan_coin = offer->text("loan_coin");
  c.loan_amount = offer->integer("loan_amount");
  // The resolved address, not the file's spelling, enters c and so counts towards the hash. On
  // failure c.lender stays empty and the run is marked as ended.
  if (!run.ended()) {
    auto lender = run.resolve(offer->text("lender"));
    if (!lender) run.end("Transaction is not valid. Lender address is not valid: " + lender.error() + "\n");
    else c.lender = *lender;
  }
  c.collateral = offer->text("collateral");
  c.collateral_amount = offer->integer("collateral_amount");
  // Skipped once the run has ended, so a bad lender is reported without a lookup of the borrower.
  if (!run.ended()) {
    auto borrower = run.resolve(offer->text("borrower"));
    if (!borrower) run.end("Transaction is not valid. Borrower address is not valid: " + borrower.error() + "\n");
    else c.borrower = *borrower;
  }
  c.payment_period = offer->text("payment_period");
  c.payment_number = static_cast<std::uint8_t>(offer->integer("payment_number"));
  c.payment_amount = offer->integer("payment_amount");
  c.grace_period = static_cast<std::uint8_t>(offer->integer("grace_period"));
  c.max_late_value = offer->integer("max_late_value");
  c.txfee = offer->integer("txfee");
  // Neither is a term, so both stay outside c: the hash is compared with the recomputed one, and
  // signature1 is carried into the output.
  const std::string offered_hash = offer->text("hash");
  const std::string signature1 = offer->text("signature1");

  // Every term, amounts exact, before anything is signed.
  const std::string coin = trimmed(c.loan_coin);
  const std::string base_coin = trimmed(config::kCoinTicker);
  run.agree("Are you expecting to receive " + exact_amount(c.loan_amount) + " " + coin + "?", kNotValid);
  run.agree("Are you willing to lock " + exact_amount(c.collateral_amount) + " " + trimmed(c.collateral) +
                " as collateral?",
            kNotValid);
  run.agree("Do you agree that payments should be made " + period_word(c.payment_period) + "?", kNotValid);
  // to_string takes the narrow count as an integer, so 12 appears as "12" and not as a character.
  run.agree("Do you agree that this loan requires " + std::to_string(c.payment_number) + " total payments?", kNotValid);
  run.agree("Do you agree that each payment should be " + exact_amount(c.payment_amount) + " " + coin + "?", kNotValid);
  run.agree("Do you agree that " + std::to_string(c.grace_period) +
                " missed payments allows the lender to claim the collateral?",
            kNotValid);
  run.agree("Do you agree that being " + exact_amount(c.max_late_value) + " " + coin +
                " behind allows the lender to claim the collateral?",
            kNotValid);
  // The loan's start is the offer's own timestamp, not the moment of counter-signing.
  run.agree("Do you agree that this loan begins on " + local_date(c.timestamp) + "?", kNotValid);
  run.agree("Do you agree that the lender wallet is " + trimmed(c.lender) + "?", kNotValid);
  run.agree("Do you agree that the contract's transaction fee is " + exact_amount(c.txfee) + " " + base_coin + "?",
            kNotValid);

  const std::string own = run.own_address("Your wallet short address is not valid: ", OwnAddress::WhiteSpaceTrimmed);
  // Only the named borrower may counter-sign. The contract's address is trimmed for this
  // comparison because own is trimmed too; c itself stays unchanged for the hash.
  run.check(trimmed(c.borrower) == own,
            "Transaction is not valid for your wallet address. Expected " + c.borrower + " found " + own + "\n");

  // The offer must be the hash of exactly these terms.
  const std::string compact = chain::serialize_unsigned_loan_contract(c);
  // Compared character for character: one changed term, such as a payment of 500 turned into 501,
  // alters the serialized text and therefore its hash.
  run.check(chain::json_hash(compact) == offered_hash, "Signing transaction failed. The included hash was incorrect.\n");

  // Takes the same compact text that was just hashed, not a second serialization. The lender's
  // signature1 follows the hash, and this wallet's signature goes under signature2.
  run.sign_and_write({.compact = compact,
                      .members = loan_contract_members(c),
                      .after_hash = {{"signature1", Value(signature1)}},
                      .signature_member = "signature2"});
  return run.exit_status();
}
