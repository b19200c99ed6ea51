// payment_maker: signs a transfer of the base coin, a token or an NFT from
// the user's wallet to one receiver and writes its transaction file.
// Usage: payment_maker [<coin> <value> <receiver> <txfee> <nft_series>]
#include <cstdio>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "chain/kinds/coin_kinds.hpp"
#include "client/maker.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

constexpr std::string_view kUsage = "Usage: ./payment_maker <coin> <value> <receiver> <txfee> <nft_series>\n";
constexpr std::uint64_t kSeriesItemValue = kUnitsPerCoin;

std::string flag(bool value) { return value ? "true" : "false"; }

bool is_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Tab, CR and LF as \t \r \n; backslash and quotes escaped; other printable
// ASCII as is; every other character as \u{hex}.
std::string escaped(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = base::utf8_next(text, pos);
    if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\\' || c == '\'' || c == '"') out += std::string("\\") + static_cast<char>(c);
    else if (c >= 0x20 && c <= 0x7E) out.push_back(static_cast<char>(c));
    else {
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
      out += buffer;
    }
  }
  return out;
}

bool holds_control_character(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = base::utf8_next(text, pos);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

// What the receiver text looked like, for a user whose address was refused.
std::string receiver_diagnostics(std::string_view raw) {
  const std::string_view trimmed = base::trim_white_space(raw);
  const auto dot = trimmed.rfind('.');
  const bool has_dot = dot != std::string_view::npos;
  const std::string_view payload = has_dot ? trimmed.substr(0, dot) : std::string_view();
  bool payload_hex = has_dot;
  for (char c : payload) payload_hex = payload_hex && is_hex_digit(c);
  std::size_t dots = 0;
  for (char c : trimmed) dots += c == '.';
  return "receiver diagnostics: raw_chars=" + std::to_string(base::utf8_scalar_count(raw)) +
         " raw_bytes=" + std::to_string(raw.size()) +
         " trimmed_chars=" + std::to_string(base::utf8_scalar_count(trimmed)) +
         " trimmed_bytes=" + std::to_string(trimmed.size()) + " dot_count=" + std::to_string(dots) +
         " suffix=" + (has_dot ? std::string(trimmed.substr(dot + 1)) : std::string("<missing>")) +
         " payload_chars=" + std::to_string(base::utf8_scalar_count(payload)) +
         " payload_bytes=" + std::to_string(payload.size()) + " payload_hex=" + flag(payload_hex) +
         " payload_ascii=" + flag(is_ascii(has_dot ? payload : trimmed)) + " raw_ascii=" + flag(is_ascii(raw)) +
         " raw_control_chars=" + flag(holds_control_character(raw)) + "\n" +
         "receiver escaped raw: " + escaped(raw) + "\n" + "receiver escaped trimmed: " + escaped(trimmed) + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  MakerRun run(argc, argv);
  const bool all_arguments = run.argument_count() == 5;
  if (run.argument_count() != 0 && !all_arguments) run.usage(kUsage);

  chain::UnsignedTransferTransaction tx;
  tx.time = run.now();
  tx.coin = run.ask_asset("Please enter the coin or token you wish to transfer: ",
                          "Transfer asset must be the base coin or normalize to 3-15 alphanumeric characters.\n", 1);
  const bool base_coin = !run.ended() && is_base_ticker(tx.coin, run.base_ticker());
  tx.value = run.ask_amount("Please enter the amount of coins or tokens to send: (eg. 23.4): ",
                            "Please enter a valid amount.", 2);
  run.unlock_wallet();

  const std::string receiver = run.ask("Please enter the receiver wallet address: ", 3, true);
  if (!run.ended()) {
    if (auto address = run.resolve(base::trim_white_space(receiver))) {
      run.confirm_counterparty(receiver, *address, !all_arguments);
      tx.receiver = std::move(*address);
    } else {
      run.end("receiver wallet is not valid: " + address.error() + "\n" + receiver_diagnostics(receiver));
    }
  }

  const std::string fee_prompt =
      base_coin ? "Please enter the amount for the fee: (eg. 1.09, minimum fee 1% of transaction): "
                : "Please enter the amount for the fee: (eg. 0.0001, minimum fee " + eight_decimals(kUnitsPerCoin) +
                      " for tokens/NFTs): ";
  tx.txfee = run.ask_fee({.prompt = fee_prompt, .fatal_text = "Please enter a valid fee."}, 4);
  tx.nft_series = run.ask_count<std::uint32_t>(
      "Please enter the NFT series number to transfer, or 0 for coins/tokens/1of1 NFTs: ",
      "Please enter a valid NFT series number.", 5);

  tx.sender = run.own_address("sender wallet invalid: ", OwnAddress::WhiteSpaceTrimmed);
  run.check(tx.sender != tx.receiver, "You cannot send funds to yourself\n");
  run.check(tx.nft_series == 0 || tx.value == kSeriesItemValue,
            "Series NFT transfers must have a value of exactly 1.0\n");

  base::json::Object file;
  file.set("txtype", tx.txtype);
  file.set("timestamp", tx.time);
  file.set("value", tx.value);
  file.set("coin", tx.coin);
  file.set("nft_series", tx.nft_series);
  file.set("sender", tx.sender);
  file.set("receiver", tx.receiver);
  file.set("txfee", tx.txfee);
  run.sign_and_write({.compact = chain::serialize_unsigned_transfer(tx), .members = std::move(file)});
  return run.exit_status();
}
