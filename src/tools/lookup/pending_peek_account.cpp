// pending_peek_account: prints the pending transactions of an address, named
// by its text address or its vanity name.
// Usage: pending_peek_account <wallet_address>
#include "base/utf8.hpp"
#include "chain/address.hpp"
#include "client/lookup.hpp"
#include "client/lookup_replies.hpp"
#include "client/vanity_resolver.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

// A text address or the form of a vanity name, checked before any prompt.
std::expected<std::string, std::string> account(std::string_view argument) {
  const std::string text(base::trim_white_space(argument));
  const auto canonical = chain::canonical_address_text(text);
  const bool address = canonical && chain::parse_short_address(*canonical);
  const auto vanity = normalize_vanity_text(text);
  if (!address && !(vanity && vanity_bytes_from_text(*vanity)))
    return std::unexpected(std::string("wallet address is not valid: Invalid wallet address.\n"));
  return text;
}

// An address in its canonical text, a vanity name through the nodes (command 45).
asio::awaitable<std::expected<std::string, std::string>> owner_address(std::string text, const WalletKeys& keys) {
  WalletKeys session_keys{keys.public_key, keys.private_key};  // named: g++ 12 frees temporaries of a co_await twice
  auto address = co_await resolve_vanity(std::move(text), std::move(session_keys));
  if (!address) co_return std::unexpected("wallet address is not valid: " + address.error());
  co_return *address;
}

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
                     .argument_rule = account,
                     .prepare_input = owner_address,
                     .command = 16,  // transactions_by_address
                     .request_ids = RequestIds::FreshPerNode,
                     .reply = pending_transactions});
}
