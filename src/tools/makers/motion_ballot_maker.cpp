// motion_ballot_maker: a yes or no vote on a governance proposal named by
// its 32-byte key (proposal vote, kind 201), written as its file.
// Usage: motion_ballot_maker [<proposal_key> [<yes|no> [<txfee>]]]
#include <string>

#include "chain/governance_kinds.hpp"
#include "client/governance_maker.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

}  // namespace

int main(int argc, char** argv) {
  MakerRun run(argc, argv);
  if (run.argument_count() > 3) run.usage("Usage: ./motion_ballot_maker <proposal_key> <yes|no> [txfee]\n");

  chain::ProposalVoteTransaction tx;
  tx.proposal_key = ask_proposal_key(run, "Please enter the proposal key (64 hex characters): ", 1);
  tx.vote = ask_vote(run, "Vote on this proposal (yes/no): ", 2, true);
  tx.txfee = ask_governance_fee(run, "proposal-vote transaction", 3);
  run.unlock_wallet();
  tx.address = run.own_address("", OwnAddress::AsStored);
  if (run.ended()) return run.exit_status();
  tx.time = run.now();

  base::json::Object file;
  file.set("txtype", tx.txtype);
  file.set("timestamp", tx.time);
  file.set("proposal_key", tx.proposal_key);
  file.set("address", tx.address);
  file.set("vote", tx.vote);
  file.set("txfee", tx.txfee);
  sign_governance_file(run, chain::serialize_unsigned_proposal_vote(tx), std::move(file));
  return run.exit_status();
}
