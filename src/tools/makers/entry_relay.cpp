// entry_relay: submits one signed transaction file to the nodes of the
// settings, one after another until a node answers, and prints the answer;
// an accepted vanity claim of the user's own wallet is recorded in the wallet
// file as pending, and every run first confirms a recorded claim against the
// chain (the name is written once its claim is in a block, removed when the
// claim is lost).
// Usage: entry_relay <hash.json>
#include <cstdio>
#include <string>

#include "base/utf8.hpp"
#include "client/broadcast.hpp"
#include "client/lookup.hpp"
#include "client/prompt.hpp"
#include "client/request_builder.hpp"
#include "client/terminal_text.hpp"
#include "client/tool_wallet.hpp"
#include "client/transaction_file.hpp"
#include "client/vanity_claim.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

constexpr std::uint64_t kSubmitTransaction = 8;
constexpr int kAccepted = 0, kNotAccepted = 1, kUsage = 2;

void print(std::FILE* stream, std::string_view text) { print_text(stream, text); }

}  // namespace

int main(int argc, char** argv) {
  const protocol::RequestId request_id = draw_request_id();
  if (argc < 2) {
    print(stderr, "Usage: " + std::string(argc > 0 ? argv[0] : "entry_relay") + " <hash.json>\n");
    return kUsage;
  }
  const std::string transaction_path = argv[1];

  std::string wallet_path = wallet_path_answer();
  if (!wallet_path_from_environment()) wallet_path = std::string(base::trim_white_space(wallet_path));
  const base::SecretString wallet_key = wallet_key_answer();

  auto text = read_whole_file(transaction_path, kTransactionFileBound);
  if (text && !base::utf8_valid(*text)) text = std::unexpected(std::string("stream did not contain valid UTF-8"));
  if (!text) {
    print(stderr, "Error reading file: " + text.error() + "\n");
    return kNotAccepted;
  }
  const auto document = base::json::parse(*text);  // the request builder refuses a text that is no JSON
  const auto hash = document ? transaction_file_hash(*document) : std::nullopt;

  // Local faults are told once, as themselves, before any node is asked.
  auto wallet = load_saved_wallet(wallet_key, wallet_path);
  if (!wallet) {
    print(stderr, "Wallet decryption failed: " + wallet.error() + "\n");
    return kNotAccepted;
  }
  if (auto request = build_request(kSubmitTransaction, request_id, *text); !request) {
    print(stderr, "The transaction file cannot be submitted: " + request.error() + "\n");
    return kNotAccepted;
  }
  if (auto confirmed = confirm_vanity_claim(wallet_path, WalletKeys{wallet->public_key, wallet->private_key});
      !confirmed)
    print(stderr, "Failed to write the vanity address into the wallet file: " + confirmed.error() + "\n");
  else if (*confirmed)
    print(stderr, **confirmed + "\n");

  std::string last_failure;
  for (const std::string& candidate : resolve_node_address()) {
    auto endpoint = parse_endpoint_text(candidate);
    if (!endpoint) {
      last_failure = candidate + ": " + endpoint.error();
      continue;
    }
    NodeCall call{WalletKeys{wallet->public_key, wallet->private_key}, *text, *endpoint, kSubmitTransaction,
                  request_id};
    auto payload = node_call_blocking(std::move(call));
    if (!payload) {
      last_failure = candidate + ": " + payload.error().text;
      continue;
    }
    const BroadcastAnswer answer = read_broadcast_answer(*payload);
    if (answer.kind == BroadcastAnswer::Kind::None) {
      last_failure = candidate + ": the node's answer was empty";
      continue;
    }
    print(stdout, answer.printable + "\n");
    if (answer.kind == BroadcastAnswer::Kind::Accepted) {
      std::expected<std::optional<std::string>, std::string> claimed = std::nullopt;
      if (document) claimed = record_vanity_claim(*document, wallet_path);
      if (!claimed)
        print(stderr, "Failed to write the vanity address into the wallet file: " + claimed.error() + "\n");
      else if (*claimed)
        print(stderr, "The vanity name " + **claimed +
                          " is written into the wallet file once its claim is in a block.\n");
      if (hash) print(stdout, printable_node_text(*hash) + "\n");
    }
    return answer.kind == BroadcastAnswer::Kind::Refused ? kNotAccepted : kAccepted;
  }
  print(stderr, std::string(kFailedToConnectText));
  if (!last_failure.empty()) print(stderr, last_failure + "\n");
  return kNotAccepted;
}
