// pending_tally_peek: prints how many transactions wait in the node's mempool.
// Usage: pending_tally_peek
#include "base/bytes.hpp"
#include "client/lookup.hpp"
#include "client/lookup_replies.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

// Exactly 4 bytes: the count, u32 little-endian. Eight zero bytes are the
// node's answer when it cannot count; any other reply is the node's text.
Answer mempool_count(base::ByteView payload) {
  if (is_zero_bytes(payload, 8))
    return Answer::error("The node could not count its mempool");
  if (payload.size() != 4) return node_text_reply(payload);
  return json_result(one_member("mempool_tx_count", base::load_le<std::uint32_t>(payload.data())));
}

}  // namespace

int main(int argc, char** argv) {
  return run_lookup(argc, argv,
                    {.usage = "Usage: ./pending_tally_peek\n",
                     .command = 15,
                     .request_ids = RequestIds::FreshPerNode,
                     .reply = mempool_count});
}
