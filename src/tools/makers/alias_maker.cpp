// alias_maker: registers a vanity name of 1 to 20 ASCII letters for the
// wallet's own address (vanity address, kind 12) and writes its file.
// Usage: alias_maker [<vanity_name> <txfee>]
#include <string>

#include "base/utf8.hpp"
#include "chain/address.hpp"
#include "chain/kinds/vanity_address.hpp"
#include "client/maker.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

// Serves both as the longest name letters_only accepts and as the padded width in main, which
// subtracts the name's length from it.
constexpr std::size_t kNameWidth = 20;
constexpr std::uint64_t kShownMinimumFee = 5 * kUnitsPerCoin;

// The loop lets an empty name through, so the last line has to refuse it; a digit, a space or any
// byte of a non-ASCII letter fails in the loop.
bool letters_only(std::string_view name) {
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return !name.empty() && name.size() <= kNameWidth;
}

}  // namespace

int main(int argc, char** argv) {
  MakerRun run(argc, argv);
  if (run.argument_count() != 0 && run.argument_count() != 2) run.usage("Usage: ./alias_maker <vanity_name> <txfee>\n");

  const std::string name = run.ask("Enter the vanity name to register (letters only, up to 20 characters): ", 1);
  run.check(run.ended() || letters_only(name), "Vanity names must be 1-20 letters only.\n", Stream::Err);
  chain::UnsignedVanityAddressTransaction tx;
  tx.txfee = run.ask_fee(
      {.prompt = fee_question_text("Please enter the vanity registration fee: (e.g. 1.0, minimum fee ",
                                   kShownMinimumFee),
       .fatal_text = "Please enter a valid fee."},
      2);
  run.unlock_wallet();
  tx.address = run.own_address("sender wallet invalid: ", OwnAddress::WhiteSpaceTrimmed, Stream::Err);
  // A name refused by the check above has ended the run, so past this return name.size() is 1 to
  // 20 and the unsigned subtraction for the padding cannot wrap.
  if (run.ended()) return run.exit_status();
  const auto own = chain::parse_short_address(tx.address);
  if (!own) run.end("Could not determine wallet network.\n", Stream::Err);
  // own is dereferenced below for its last byte, so a failed parse has to leave here.
  if (run.ended()) return run.exit_status();

  // The name right-aligned in its field, lower-cased, then the suffix.
  std::string vanity(kNameWidth - name.size(), ' ');
  vanity += base::to_lowercase(name);
  // "Alice" becomes 15 spaces, "alice", a dot and the suffix chosen by the last byte of the parsed
  // address.
  tx.vanity_address = vanity + "." + base::to_lowercase(chain::suffix_for_network_byte(own->back()));
  tx.timestamp = run.now();

  base::json::Object file;
  file.set("txtype", tx.txtype);
  file.set("timestamp", tx.timestamp);
  file.set("address", tx.address);
  file.set("vanity_address", tx.vanity_address);
  file.set("txfee", tx.txfee);
  run.sign_and_write({.compact = chain::serialize_unsigned_vanity_address(tx), .members = std::move(file)});
  return run.exit_status();
}
