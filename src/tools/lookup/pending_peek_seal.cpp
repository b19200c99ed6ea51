// pending_peek_seal: prints the pending transaction that carries a signature
// (either signature of a swap or loan contract).
// Usage: pending_peek_seal <signature>
#include "client/lookup.hpp"
#include "client/lookup_replies.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

constexpr std::uint64_t kMemoryBySignature = 14;

// One record; an empty reply means no pending transaction has the signature.
Answer pending_transaction(base::ByteView payload) {
  if (payload.empty()) return Answer::error("Transaction not found in mempool.");
  if (is_node_error_text(payload)) return node_text_reply(payload);
  if (auto record = record_json(payload)) return json_result(*record);
  return undecoded_reply(payload);
}

}  // namespace

int main(int argc, char** argv) {
  return run_lookup(argc, argv,
                    {.usage = "Usage: ./pending_peek_seal <signature>\n",
                     .arguments = Arguments::One,
                     .argument_rule = checked_by_request_builder(kMemoryBySignature, true),
                     .command = kMemoryBySignature,
                     .request_ids = RequestIds::FreshPerNode,
                     .reply = pending_transaction});
}
