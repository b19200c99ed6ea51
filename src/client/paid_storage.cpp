// The paid storage lookup: the argument checks, the session, the fee, the
// documents and the signed payment transfer.
#include "client/paid_storage.hpp"

#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "chain/address.hpp"
#include "client/account_input.hpp"
#include "client/request_builder.hpp"
#include "chain/block_transaction.hpp"
#include "chain/keys.hpp"
#include "client/coin_number.hpp"
#include "client/lookup_replies.hpp"
#include "config/network_paths.hpp"

namespace tarnwickfell::client {

// Takes the hash, the key and the address by position, so the caller must pass at least three
// arguments. The checks run in a fixed order and the first failure is the one reported.
std::expected<std::string, std::string> storage_arguments(std::span<const std::string_view> arguments,
                                                          std::string_view empty_key_text) {
  for (const auto argument : arguments)
    if (!base::utf8_valid(argument)) return std::unexpected(std::string("Arguments must be valid UTF-8 text.\n"));
  const std::string hash(base::trim_white_space(arguments[0]));
  const std::string key(base::trim_white_space(arguments[1]));
  const std::string address(base::trim_white_space(arguments[2]));
  // The decoded bytes serve only for the checks; the returned input carries the hash text as
  // typed, trimmed.
  auto decoded = base::hex_decode(hash);
  if (!decoded) return std::unexpected("Invalid storage key hash: " + decoded.error() + "\n");
  if (decoded->size() != 32) return std::unexpected(std::string("Storage key hash must decode to 32 bytes.\n"));
  if (key.empty()) return std::unexpected(std::string(empty_key_text) + "\n");
  // The limit counts bytes, not characters: 25 two-byte letters fit, 26 do not.
  if (key.size() > 50) return std::unexpected(std::string("Data key must be 50 bytes or less.\n"));
  // "|" separates the parts of the request's input: inside a key it would
  // make every request fail after the prompts.
  if (key.find('|') != std::string::npos) return std::unexpected(std::string("Data key cannot contain |.\n"));
  if (!account_argument(address)) {
    return std::unexpected(std::string("Wallet address must be a valid short, long, or vanity address.\n"));
  }
  // The address goes last, which resolve_storage_owner relies on when it splits at the last bar.
  return hash + "|" + key + "|" + address;
}

asio::awaitable<std::expected<std::string, std::string>> resolve_storage_owner(std::string input, const WalletKeys& keys) {
  // For "H|K|A" the last bar is at index 3, so the head is "H|K|" with its bar kept and the
  // account is "A"; the result is the head with the resolved owner put in place of "A".
  const std::size_t last = input.rfind('|');
  std::string head = input.substr(0, last + 1);
  std::string account = input.substr(last + 1);  // named: no temporaries inside a co_await (g++ 12)
  // `keys` is a reference used across the wait below, so the caller's keys must outlive this
  // coroutine.
  auto resolving = resolve_account(std::move(account), keys);
  auto owner = co_await std::move(resolving);
  if (!owner) co_return std::unexpected(std::move(owner.error()));
  co_return head + *owner;
}

asio::awaitable<std::expected<base::Bytes, SessionFailure>> paid_storage_session(const WalletKeys& keys,
                                                                                std::string input,
                                                                                asio::ip::tcp::endpoint node,
                                                                                std::uint64_t command,
                                                                                protocol::RequestId request_id,
                                                                                SessionLimits limits) {
  // NodeCall owns its wallet and node_call moves from it, so the keys are copied and the caller's
  // stay usable for signing the payment. They are read through a reference when the coroutine
  // first runs and must still exist then.
  NodeCall call{WalletKeys{keys.public_key, keys.private_key}, std::move(input), node, command, request_id};
  auto reply = co_await node_call(std::move(call), limits);
  co_return reply;
}

StoragePrice storage_price(const StorageCost& cost, std::string_view payer_address) {
  StoragePrice price{cost, 0, 0};
  // The fee is one percent rounded up to a whole unit: 200 costs 2, 250 costs 3, and 1 costs 1. It
  // stays 0 when the payer is also the payee or the lookup is free. Dividing first avoids the
  // overflow that adding 99 before the division could cause.
  if (payer_address != cost.payment_address && cost.total_cost != 0) price.fee = cost.total_cost / 100 + (cost.total_cost % 100 != 0);
  // An unsigned sum that wraps comes out smaller than the cost; the total is then held at
  // UINT64_MAX, so it cannot show up as a small amount.
  price.total = cost.total_cost + price.fee < cost.total_cost ? UINT64_MAX : cost.total_cost + price.fee;
  return price;
}

base::json::Value storage_price_json(const StoragePrice& price) {
  base::json::Object o;
  o.set("payment_address", base::json::Value(price.cost.payment_address));
  // Amounts go through coin_number, whereas total_bytes is a plain count and is written as an
  // integer.
  o.set("lookup_cost", coin_number(price.cost.total_cost));
  o.set("txfee", coin_number(price.fee));
  o.set("total_cost", coin_number(price.total));
  o.set("cost_per_byte", coin_number(price.cost.cost_per_byte));
  o.set("total_bytes", base::json::Value(price.cost.total_bytes));
  return base::json::Value(std::move(o));
}

std::string spend_line(const StoragePrice& price) {
  // The trailing blanks of the ticker constant are removed for display only; payment_transfer_hex
  // puts the constant in unchanged.
  std::string ticker(config::kCoinTicker);
  while (!ticker.empty() && ticker.back() == ' ') ticker.pop_back();
  return "This lookup will spend " + amount_text(price.total) + " " + ticker + " total: " +
         amount_text(price.cost.total_cost) + " lookup payment + " + amount_text(price.fee) + " transfer fee.";
}

// The payment carries the lookup cost as its value and the fee in its own field, so together they
// make the total that spend_line announces, unless that total was capped.
std::expected<std::string, std::string> payment_transfer_hex(const StoragePrice& price, std::string_view payer_address,
                                                             const base::SecretString& private_key, std::uint32_t now) {
  chain::TransferTransaction tx;
  tx.time = now;
  tx.value = price.cost.total_cost;
  tx.coin = std::string(config::kCoinTicker);
  tx.nft_series = 0;
  tx.sender = std::string(payer_address);
  tx.receiver = price.cost.payment_address;
  tx.txfee = price.fee;
  const std::string_view key(private_key.data(), private_key.size());
  // Checked first because signing ends the program on a key that does not decode; this way the
  // caller gets an error text.
  if (auto pair = chain::wallet_keys_from_private_hex(key); !pair)
    return std::unexpected("Failed to sign storage lookup payment: " + pair.error());
  // The signature is set last: the hash is taken from the transaction as filled in above, so a
  // field changed after this line could leave the signature not matching.
  tx.signature = chain::sign_with_wallet_key(chain::transfer_tx_hash(tx), key);
  auto bytes = chain::encode_transaction(chain::BlockTransaction{tx});
  // Encoding can still refuse the signed transaction, for instance over a field it cannot
  // represent, so its error is passed on with the step named.
  if (!bytes) return std::unexpected("Failed to serialize storage lookup payment: " + bytes.error());
  return base::hex_lower(*bytes);
}

}  // namespace tarnwickfell::client
