// motion_maker: registers a finished governance proposal by the Skein-256
// digest of its document (proposal key, kind 200) and writes its file.
// Usage: motion_maker [<proposal_file> [<txfee>]]
#include <string>

#include "chain/crypto/skein.hpp"
#include "chain/governance_kinds.hpp"
#include "client/file_prompt.hpp"
#include "client/governance_maker.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

}  // namespace

int main(int argc, char** argv) {
  MakerRun run(argc, argv);
  if (run.argument_count() > 2) run.usage("Usage: ./motion_maker <proposal_file> [txfee]\n");

  // A path given as an argument is used as it is; a typed one trimmed.
  std::string path;
  if (auto given = run.argument(1)) {
    path = *given;
  } else if (!run.ended()) {
    auto typed = prompt_file_path("Please enter the path to the finalized VEP document: ");
    if (typed) path = *typed;
    else run.refuse("Could not read proposal path: " + typed.error() + "\n", Stream::Err);
  }
  const std::string document = read_document(run, path, "Could not read proposal document: ");

  chain::ProposalKeyTransaction tx;
  tx.txfee = ask_governance_fee(run, "proposal-key transaction", 2);
  run.unlock_wallet();
  tx.address = run.own_address("", OwnAddress::AsStored);
  if (run.ended()) return run.exit_status();
  tx.time = run.now();
  tx.proposal_hash = chain::crypto::skein_hex(document);

  base::json::Object file;
  file.set("txtype", tx.txtype);
  file.set("timestamp", tx.time);
  file.set("proposal_hash", tx.proposal_hash);
  file.set("address", tx.address);
  file.set("txfee", tx.txfee);
  sign_governance_file(run, chain::serialize_unsigned_proposal_key(tx), std::move(file));
  return run.exit_status();
}
