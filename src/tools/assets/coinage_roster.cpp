// coinage_roster: prints the tokens a node knows, each with the hash of its
// creation transaction.
// Usage: coinage_roster
#include "client/asset_replies.hpp"
#include "client/lookup.hpp"

int main(int argc, char** argv) {
  using namespace tarnwickfell::client;
  return run_lookup(argc, argv, {.usage = "Usage: ./coinage_roster\n", .command = 31, .reply = token_list_reply});
}
