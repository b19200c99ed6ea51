// chain_peek_level: prints the block at a height of the node's chain as JSON.
// Usage: chain_peek_level <block_number>
#include "client/lookup.hpp"
#include "client/lookup_replies.hpp"

int main(int argc, char** argv) {
  using namespace tarnwickfell::client;
  return run_lookup(argc, argv,
                    {.usage = "Usage: ./chain_peek_level <block_number>\n",
                     .arguments = Arguments::One,
                     .argument_rule = block_number_argument,
                     .command = 9,  // block_by_height
                     .reply = block_reply});
}
