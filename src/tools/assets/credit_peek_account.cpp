// credit_peek_account: prints the loan contracts a node lists for an address,
// named by its text address or its vanity name.
// Usage: credit_peek_account <wallet_address>
#include "client/account_input.hpp"
#include "client/asset_replies.hpp"
#include "client/lookup.hpp"

int main(int argc, char** argv) {
  using namespace tarnwickfell::client;
  return run_lookup(argc, argv,
                    {.usage = "Usage: ./credit_peek_account <wallet_address>\n",
                     .arguments = Arguments::One,
                     .argument_rule = account_argument,  // a text address or a vanity name, before any prompt
                     .refusal_stream = RefusalStream::Error,
                     .prepare_input = resolve_account,
                     .command = 37,  // contracts_by_address: key=value lines, one block per contract
                     .reply = loans_reply});
}
