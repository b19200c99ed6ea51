// vault_price_peek: prints what a node charges for a storage lookup (one data
// key of a storage key, or all of them, for one wallet address), unpaid.
// Usage: vault_price_peek <storage_key_hash> <data_key_or_all> <wallet_address>
#include "client/asset_replies.hpp"
#include "client/lookup.hpp"
#include "client/paid_storage.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

std::expected<std::string, std::string> priced(std::span<const std::string_view> arguments) {
  return storage_arguments(arguments, "Data key cannot be empty. Use all to price every key.");
}

}  // namespace

int main(int argc, char** argv) {
  static const std::string usage = "Usage: ./vault_price_peek <storage_key_hash> <data_key_or_all> <wallet_address>\n" +
                                   std::string(kStorageArgumentLines) +
                                   "  wallet_address: short, long, or vanity address whose stored data will be priced\n";
  return run_lookup(argc, argv,
                    {.usage = usage,
                     .arguments = Arguments::Counted,
                     .arguments_rule = priced,
                     .fewest = 3,
                     .most = 3,
                     .refusal_stream = RefusalStream::Error,
                     .prepare_input = resolve_storage_owner,  // the node reads the field as a text address
                     .command = 52,                           // storage_lookup_cost
                     .reply = storage_cost_reply});
}
