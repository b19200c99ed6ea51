// collectible_roster: prints the NFT items a node knows, grouped by the id of
// the transaction that created them (64 hex digits).
// Usage: collectible_roster
#include "client/asset_replies.hpp"
#include "client/lookup.hpp"

int main(int argc, char** argv) {
  using namespace tarnwickfell::client;
  return run_lookup(argc, argv, {.usage = "Usage: ./collectible_roster\n", .command = 32, .reply = nft_list_reply});
}
