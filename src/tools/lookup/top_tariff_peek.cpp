// top_tariff_peek: prints the largest fee among the node's pending transactions.
// Usage: top_tariff_peek
#include "base/bytes.hpp"
#include "client/lookup.hpp"
#include "client/lookup_replies.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

// 8 bytes: the fee in 1e-8 units, u64 little-endian; an empty reply is a fee
// of zero. Four zero bytes are the node's answer when it cannot read its
// mempool; any other reply is the node's text.
Answer largest_fee(base::ByteView payload) {
  if (is_zero_bytes(payload, 4))
    return Answer::error("The node could not read the fees of its mempool");
  if (payload.size() != 8 && !payload.empty()) return node_text_reply(payload);
  const std::uint64_t fee = payload.empty() ? 0 : base::load_le<std::uint64_t>(payload.data());
  return json_result(one_member("largest_tx_fee", amount_text(fee)));
}

}  // namespace

int main(int argc, char** argv) {
  return run_lookup(argc, argv, {.usage = "Usage: ./top_tariff_peek\n", .command = 13, .reply = largest_fee});
}
