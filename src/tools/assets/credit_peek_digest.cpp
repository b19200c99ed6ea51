// credit_peek_digest: prints one loan contract, its terms, state and payments,
// named by the hash of its loan-contract transaction.
// Usage: credit_peek_digest <loan_hash>
#include "client/asset_replies.hpp"
#include "client/lookup.hpp"

int main(int argc, char** argv) {
  using namespace tarnwickfell::client;
  return run_lookup(argc, argv,
                    {.usage = "Usage: ./credit_peek_digest <loan_hash>\n",
                     .arguments = Arguments::One,
                     .argument_rule = checked_by_request_builder(33, false),  // 64 hex digits, as typed
                     .refusal_stream = RefusalStream::Error,
                     .command = 33,  // contract_by_hash: key=value lines
                     .reply = loan_reply});
}
