// vault_peek: reads stored data from a node and pays for it: asks the price
// (command 52), shows it, asks for confirmation, then sends the paid lookup
// (command 53) with a signed base-coin transfer to the same node.
// Usage: vault_peek <storage_key_hash> <data_key_or_all> <wallet_address>
#include <ctime>

#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "chain/address.hpp"
#include "client/asset_replies.hpp"
#include "client/lookup.hpp"
#include "client/lookup_replies.hpp"
#include "client/paid_storage.hpp"
#include "client/prompt.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

// What the price step leaves for the payment.
struct Run {
  std::string payer;  // the wallet's short address
  StorageCost cost;
};

std::string payer_address(const WalletKeys& keys) {
  const auto key = base::hex_decode(keys.public_key);
  if (!key) return {};
  const auto address = chain::short_address_from_public_key(*key);
  return address ? chain::format_short_address(*address).value_or(std::string()) : std::string();
}

// "yes"/"y" or "no"/"n" in any case; the end of the input cancels.
bool confirmed() {
  for (;;) {
    const auto answer = prompt_visible_line_or_end("Continue with paid storage lookup? (yes/no): ");
    if (!answer) {
      print_text(stdout, "\n");
      return false;
    }
    const std::string word = base::to_lowercase(*answer);
    if (word == "yes" || word == "y") return true;
    if (word == "no" || word == "n") return false;
    print_text(stdout, "Invalid input, please enter 'yes' or 'no'\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  Run run;
  auto arguments = [](std::span<const std::string_view> a) {
    return storage_arguments(a, "Data key cannot be empty. Use all to lookup every key.");
  };
  // The owner of a vanity name first; the payer is the wallet itself.
  auto prepare = [&run](std::string input, const WalletKeys& keys) {
    run.payer = payer_address(keys);
    return resolve_storage_owner(std::move(input), keys);
  };
  // The price: the cost document with the transfer fee.
  auto price = [&run](base::ByteView payload) {
    const auto cost = storage_cost(payload);
    if (!cost) return storage_cost_reply(payload);
    run.cost = *cost;
    return json_result(storage_price_json(storage_price(run.cost, run.payer)));
  };
  // On the node that priced it: confirm, pay, look up.
  auto paid_lookup = [&run](asio::ip::tcp::endpoint node, const WalletKeys& keys,
                            std::string input) -> asio::awaitable<Answer> {
    const StoragePrice p = storage_price(run.cost, run.payer);
    if (p.total != 0) {
      print_line(stdout, spend_line(p));
      if (!confirmed()) {
        print_text(stdout, "Storage lookup cancelled.\n");
        co_return Answer::error("");
      }
    }
    const auto payment = payment_transfer_hex(p, run.payer, keys.private_key, static_cast<std::uint32_t>(std::time(nullptr)));
    if (!payment) co_return Answer::error(payment.error());
    std::string paid_input = input + "|" + *payment;  // named: no temporaries inside a co_await (g++ 12)
    auto session = paid_storage_session(keys, std::move(paid_input), node, 53, draw_request_id());
    auto reply = co_await std::move(session);
    if (!reply) co_return Answer::error("Storage lookup failed: " + reply.error().text);
    Answer answer = json_answer_reply(*reply);
    if (answer.kind == Answer::Kind::NoAnswer) co_return Answer::error("Storage lookup failed: the node's answer was empty");
    co_return answer;
  };
  static const std::string usage = "Usage: ./vault_peek <storage_key_hash> <data_key_or_all> <wallet_address>\n" +
                                   std::string(kStorageArgumentLines) +
                                   "  wallet_address: short, long, or vanity address whose stored data will be returned\n";
  return run_lookup(argc, argv,
                    {.usage = usage,
                     .arguments = Arguments::Counted,
                     .arguments_rule = arguments,
                     .fewest = 3,
                     .most = 3,
                     .refusal_stream = RefusalStream::Error,
                     .prepare_input = prepare,
                     .command = 52,  // storage_lookup_cost, then 53 (storage_lookup) on the same node
                     .request_ids = RequestIds::FreshPerNode,
                     .reply = price,
                     .follow_up = paid_lookup});
}
