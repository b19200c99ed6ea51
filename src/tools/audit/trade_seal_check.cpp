// trade_seal_check: the second party's check of a swap offer: addressed to
// this wallet, every term shown for agreement, the offer's hash recomputed
// from its terms, and the swap counter-signed into ./transactions.
// Usage: trade_seal_check <path/to/file.json>
#include <string>

#include "base/utf8.hpp"
#include "chain/kinds/record_codec.hpp"
#include "chain/kinds/swap.hpp"
#include "client/maker.hpp"
#include "client/maker_amounts.hpp"
#include "client/offer_file.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;
using base::json::Value;

constexpr std::string_view kNotValid = "Transaction is not valid\n";

// A ticker as the questions show it: trimmed, lower case.
std::string shown_ticker(std::string_view ticker) { return base::to_lowercase(base::trim_white_space(ticker)); }

// The asset of one side: its ticker, and its series when it is an NFT.
std::string asset_text(std::string_view ticker, std::uint32_t nft_series) {
  std::string text = shown_ticker(ticker);
  if (nft_series != 0) text += " (NFT series " + std::to_string(nft_series) + ")";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  MakerRun run(argc, argv);
  if (run.argument_count() != 1) {
    run.usage("Usage:./trade_seal_check <path/to/file.json>\n");
    return run.exit_status();
  }
  run.unlock_wallet();
  std::optional<Offer> offer;
  if (!run.ended()) {
    auto read = read_offer(*run.argument(1));
    if (!read) run.end(read.error());
    else offer = std::move(*read);
  }
  if (run.ended()) return run.exit_status();

  chain::UnsignedSwapTransaction s;
  s.timestamp = static_cast<std::uint32_t>(offer->integer("timestamp"));
  s.offer_expiration = static_cast<std::uint32_t>(offer->integer("offer_expiration"));
  const std::string ticker1 = shown_ticker(offer->text("ticker1"));
  s.nft_series1 = static_cast<std::uint32_t>(offer->integer("nft_series1"));
  s.value1 = offer->integer("value1");
  const std::string ticker2 = shown_ticker(offer->text("ticker2"));
  s.nft_series2 = static_cast<std::uint32_t>(offer->integer("nft_series2"));
  s.value2 = offer->integer("value2");
  s.txfee1 = offer->integer("txfee1");
  s.tip1 = offer->integer("tip1");
  auto sender1 = run.resolve(offer->text("sender1"));
  if (!sender1) run.end("sender1 wallet invalid: " + sender1.error() + "\n");
  s.txfee2 = offer->integer("txfee2");
  s.tip2 = offer->integer("tip2");
  auto sender2 = run.ended() ? std::expected<std::string, std::string>() : run.resolve(offer->text("sender2"));
  if (!sender2) run.end("sender2 wallet invalid: " + sender2.error() + "\n");
  const std::string offered_hash(base::trim_white_space(offer->text("hash")));
  const std::string signature1(base::trim_white_space(offer->text("signature1")));

  // Addressed to this wallet, or refused before any term is shown.
  s.sender2 = run.own_address("", OwnAddress::TrimmedUnchecked);
  if (!run.ended()) {
    s.sender1 = *sender1;
    run.check(*sender2 == s.sender2,
              "Transaction is not valid for your wallet address. Expected " + *sender2 + " found " + s.sender2 + "\n");
  }

  // Tickers in the record's form: the base coin as the network writes it,
  // any other asset in lower case, padded to 15. The questions name the
  // asset as the record will (a blank inside a typed ticker is dropped).
  const std::string base_ticker = run.ended() ? std::string() : run.base_ticker();
  const auto normal1 = normalize_asset_ticker(ticker1, base_ticker);
  const auto normal2 = normalize_asset_ticker(ticker2, base_ticker);
  const std::string asset1 = shown_ticker(normal1.value_or(ticker1));
  const std::string asset2 = shown_ticker(normal2.value_or(ticker2));

  // Every term, amounts exact, before anything is signed.
  run.agree("Are you expecting to receive " + exact_amount(s.value1) + " " + asset_text(asset1, s.nft_series1) + "?",
            kNotValid);
  run.agree("Are you expecting to send " + exact_amount(s.value2) + " " + asset_text(asset2, s.nft_series2) + "?",
            kNotValid);
  run.agree("Are you willing to spend " + exact_amount(s.txfee2) + " " + base_ticker + " in fees?", kNotValid);
  run.agree("Are you willing to tip " + exact_amount(s.tip2) + " " + asset2 + "?", kNotValid);
  run.agree("Do you agree that the other party's wallet is " + s.sender1 + "?", kNotValid);
  run.agree("Do you agree that this offer was made on " + local_date(s.timestamp, "%Y-%m-%d %H:%M:%S") +
                " and expires on " + local_date(s.offer_expiration, "%Y-%m-%d %H:%M:%S") + "?",
            kNotValid);

  run.check(normal1.has_value(), "Ticker1 must be the base coin or normalize to 3-15 alphanumeric characters.\n");
  run.check(normal2.has_value(), "Ticker2 must be the base coin or normalize to 3-15 alphanumeric characters.\n");
  if (run.ended()) return run.exit_status();
  s.ticker1 = *normal1;
  s.ticker2 = *normal2;

  // The offer must be the hash of exactly these terms.
  const std::string compact = chain::serialize_unsigned_swap(s);
  run.check(chain::json_hash(compact) == offered_hash, "Signing transaction failed. The included hash was incorrect.\n");

  run.sign_and_write({.compact = compact,
                      .members = swap_members(s),
                      .after_hash = {{"signature1", Value(signature1)}},
                      .signature_member = "signature2"});
  return run.exit_status();
}
