// enable_ballot_maker: a yes or no vote on activating the implementation of
// an approved proposal, named by its key, the digest of the implementation
// document and where it is published (activation vote, kind 202).
// Usage: enable_ballot_maker [<proposal_key> [<implementation_file>
//        [<development_location> [<yes|no> [<txfee>]]]]]
#include <string>

#include "chain/crypto/skein.hpp"
#include "chain/governance_kinds.hpp"
#include "client/file_prompt.hpp"
#include "client/governance_maker.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

bool is_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  MakerRun run(argc, argv);
  if (run.argument_count() > 5)
    run.usage(
        "Usage: ./enable_ballot_maker <proposal_key> <implementation_file> <development_location> <yes|no> "
        "[txfee]\n");

  chain::ActivationVoteTransaction tx;
  tx.proposal_key = ask_proposal_key(run, "Please enter the approved proposal key: ", 1);

  std::string path;
  if (auto given = run.argument(2)) {
    path = *given;
  } else if (!run.ended()) {
    auto typed = prompt_file_path("Please enter the path to the implementation document: ");
    if (typed) path = *typed;
    else run.refuse("Could not read implementation path: " + typed.error() + "\n", Stream::Err);
  }
  const std::string document = read_document(run, path, "Could not read implementation document: ");

  const std::string location =
      run.ask("Please enter the repository location of the implementation document: ", 3);
  run.check(!location.empty(), "Development document location cannot be empty.\n", Stream::Err);
  run.check(is_ascii(location), "Development document location must contain only ASCII characters.\n",
            Stream::Err);
  run.check(location.size() <= chain::kDevelopmentLocationSize,
            "Development document location cannot exceed 100 bytes.\n", Stream::Err);
  tx.development_location = pad_to_width(location, chain::kDevelopmentLocationSize).value_or("");

  tx.vote = ask_vote(run, "Vote to activate this implementation (yes/no): ", 4, false);
  tx.txfee = ask_governance_fee(run, "activation-vote transaction", 5);
  run.unlock_wallet();
  tx.address = run.own_address("", OwnAddress::AsStored);
  if (run.ended()) return run.exit_status();
  tx.time = run.now();
  tx.development_hash = chain::crypto::skein_hex(document);

  base::json::Object file;
  file.set("txtype", tx.txtype);
  file.set("timestamp", tx.time);
  file.set("proposal_key", tx.proposal_key);
  file.set("development_hash", tx.development_hash);
  file.set("development_location", tx.development_location);
  file.set("address", tx.address);
  file.set("vote", tx.vote);
  file.set("txfee", tx.txfee);
  sign_governance_file(run, chain::serialize_unsigned_activation_vote(tx), std::move(file));
  return run.exit_status();
}
