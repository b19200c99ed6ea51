// entry_tally_peek: prints how many transactions of each kind the node's chain
// holds, and for rewards how many carry a value.
// Usage: entry_tally_peek
#include <array>

#include "base/bytes.hpp"
#include "client/lookup.hpp"
#include "client/lookup_replies.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

constexpr std::array<std::string_view, 13> kKindNames = {
    "unknown", "rewards", "transfer",         "token", "nft",         "marketing",      "swap",
    "loan",    "loan_payment", "collateral_claim", "burn", "issue_token", "vanity_address"};
constexpr std::size_t kRecordSize = 17;  // kind u8, total u64, non_zero u64
constexpr std::size_t kKinds = 12;       // one record for each kind 1 to 12

std::string_view kind_name(std::uint8_t kind) { return kind < kKindNames.size() ? kKindNames[kind] : "unknown"; }

// Twelve 17-byte records; anything else is the node's text or undecoded bytes.
Answer transaction_counts(base::ByteView payload) {
  if (payload.size() != kKinds * kRecordSize) return undecoded_reply(payload);
  base::json::Array counts;
  for (std::size_t at = 0; at < payload.size(); at += kRecordSize) {
    const std::uint8_t kind = payload[at];
    base::json::Object count;
    count.set("txtype", static_cast<unsigned>(kind));
    count.set("type", kind_name(kind));
    count.set("total", base::load_le<std::uint64_t>(payload.data() + at + 1));
    if (kind == 1) count.set("non_zero", base::load_le<std::uint64_t>(payload.data() + at + 9));
    counts.push_back(base::json::Value(std::move(count)));
  }
  return json_result(base::json::Value(std::move(counts)));
}

}  // namespace

int main(int argc, char** argv) {
  return run_lookup(argc, argv,
                    {.usage = "Usage: ./entry_tally_peek\n",
                     .command = 18,
                     .request_ids = RequestIds::FreshPerNode,
                     .reply = transaction_counts,
                     .closing_text = "Unable to reach any node or retrieve a transaction count.\n"});
}
