// entry_peek: prints a stored or pending transaction by its id, with the
// height of its block (0 while it is pending).
// Usage: entry_peek <transaction_hash>
#include "client/lookup.hpp"
#include "client/lookup_replies.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

constexpr std::uint64_t kTransactionByTxid = 17;

// The block height and the record; the node's text or undecoded bytes otherwise.
Answer transaction(base::ByteView payload) {
  if (is_node_error_text(payload)) return node_text_reply(payload);
  if (auto tx = stored_transaction_json(payload)) return json_result(*tx);
  return undecoded_reply(payload);
}

}  // namespace

int main(int argc, char** argv) {
  return run_lookup(argc, argv,
                    {.usage = "Usage: ./entry_peek <transaction_hash>\n",
                     .arguments = Arguments::One,
                     .argument_rule = checked_by_request_builder(kTransactionByTxid, false),
                     .command = kTransactionByTxid,
                     .reply = transaction});
}
