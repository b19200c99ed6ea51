// coinage_peek: prints one token as a node knows it: creator, amount, number
// of holders, hard limit, and the hashes of its issues and burns.
// Usage: coinage_peek <token_name>
#include "client/asset_replies.hpp"
#include "client/lookup.hpp"

int main(int argc, char** argv) {
  using namespace tarnwickfell::client;
  return run_lookup(argc, argv,
                    {.usage = "Usage: ./coinage_peek <token_name>\n",
                     .arguments = Arguments::One,
                     .argument_rule = checked_by_request_builder(35, false),  // 1 to 15 bytes, as typed
                     .refusal_stream = RefusalStream::Error,
                     .command = 35,  // token_lookup
                     .reply = token_record_reply});
}
