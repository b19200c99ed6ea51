// mesh_facts_peek: prints the node's network information: version, network,
// clock, address suffix, height, next difficulty, transaction counts, top fee.
// Usage: mesh_facts_peek
#include "base/bytes.hpp"
#include "base/utf8.hpp"
#include "client/lookup.hpp"
#include "client/lookup_replies.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kNetworkNameSize = 7;
constexpr std::size_t kFrontSize = 1 + kNetworkNameSize + 4;  // version, network, time
constexpr std::size_t kBackSize = 4 + 8 + 4 + 4 + 8;          // height .. largest fee

std::string field_text(base::ByteView bytes) {
  return std::string(base::trim_white_space(base::utf8_lossy(base::as_chars(bytes))));
}

// Version 1, the 7-byte network name and the time from the front, the six
// numbers from the back, the address suffix (at least one byte) between them.
Answer network_info(base::ByteView p) {
  if (p.size() < kFrontSize + 1 + kBackSize || p[0] != kVersion) return node_text_reply(p);
  const std::uint8_t* back = p.data() + p.size() - kBackSize;
  base::json::Object info;
  info.set("version", static_cast<unsigned>(p[0]));
  info.set("network", field_text(p.subspan(1, kNetworkNameSize)));
  info.set("time", base::load_le<std::uint32_t>(p.data() + 8));
  info.set("wallet_prefix", field_text(p.subspan(kFrontSize, p.size() - kFrontSize - kBackSize)));
  info.set("height", base::load_le<std::uint32_t>(back));
  info.set("next_block_difficulty", base::load_le<std::uint64_t>(back + 4));
  info.set("total_block_transactions", base::load_le<std::uint32_t>(back + 12));
  info.set("total_mempool_transactions", base::load_le<std::uint32_t>(back + 16));
  info.set("largest_tx_fee", base::load_le<std::uint64_t>(back + 20));
  return json_result(base::json::Value(std::move(info)));
}

}  // namespace

int main(int argc, char** argv) {
  return run_lookup(argc, argv, {.usage = "Usage: ./mesh_facts_peek\n", .command = 1, .reply = network_info});
}
