// pending_peek_account: prints the pending transactions of an address, named
// by its text address or its vanity name.
// Usage: pending_peek_account <wallet_address>
#include "client/account_input.hpp"
#include "client/lookup.hpp"
#include "client/lookup_replies.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

// Records back to back; every record prints, one that does not decode as an
// {"error", "hex"} element in its place.
Answer pending_transactions(base::ByteView payload) {
  if (is_node_error_text(payload)) return node_text_reply(payload);
  return json_result(pending_records_json(payload));
}

}  // namespace

int main(int argc, char** argv) {
  return run_lookup(argc, argv,
                    {.usage = "Usage: ./pending_peek_account <wallet_address>\n",
                     .arguments = Arguments::One,
                     .argument_rule = account_argument,  // a text address or a vanity name, before any prompt
                     .refusal_stream = RefusalStream::Error,
                     .prepare_input = resolve_account,
                     .command = 16,  // transactions_by_address
                     .request_ids = RequestIds::FreshPerNode,
                     .reply = pending_transactions});
}
