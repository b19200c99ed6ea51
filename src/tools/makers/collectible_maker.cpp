// collectible_maker: creates an NFT, a one-of-one item (indivisible or
// fractional) or a collection, with its unique name, content identifier,
// count and description (create NFT, kind 4), and writes its file.
// Usage: collectible_maker (every answer is asked)
#include <string>

#include "base/utf8.hpp"
#include "chain/kinds/asset_kinds.hpp"
#include "client/maker.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

constexpr std::uint64_t kShownMinimumFee = kUnitsPerCoin / 2;
constexpr std::size_t kTextWidth = 100;

// The answer padded to 100 bytes; a longer one ends the run, since the node
// can never accept a record whose field is wider than its width.
std::string text_field(MakerRun& run, std::string_view prompt, std::string_view name) {
  const std::string answer = run.ask(prompt);
  if (run.ended()) return {};
  auto padded = pad_to_width(answer, kTextWidth);
  run.check(padded.has_value(), std::string(name) + " can be at most 100 bytes.\n", Stream::Err);
  return padded.value_or("");
}

}  // namespace

int main(int argc, char** argv) {
  MakerRun run(argc, argv);
  chain::UnsignedCreateNftTransaction tx;
  tx.series = run.ask("Are you creating a 1/1 or a collection? ") == "collection" ? 1 : 0;
  if (tx.series == 0)
    tx.ownership_type =
        base::to_lowercase(run.ask("Ownership type (indivisible/fractional, default indivisible): ")) == "fractional"
            ? 1
            : 0;
  const auto name = normalize_token_ticker(run.ask(
      "Please enter the name for your NFT. This can be 3 to 15 characters and must be 100% unique. First come first "
      "serve: "));
  run.check(run.ended() || name.has_value(), "NFT name must normalize to 3-15 alphanumeric characters.\n");
  tx.nft_name = name.value_or("");
  tx.item_ipfs = text_field(run,
                            "Enter your IPFS CID for your NFT. This will be stored in a fixed 100 character field, so "
                            "shorter CIDs are padded with spaces: ",
                            "The IPFS CID");
  tx.count = run.ask_count<std::uint32_t>("Please enter the number of items in your collection, enter 1 for 1/1s: ",
                                          "Please enter a valid number");
  tx.desc = text_field(run, "Enter your nft description, A max of 100 characters: ", "The description");
  // The minimum is shown only: a smaller fee is the node's to refuse.
  tx.txfee = run.ask_fee(
      {.prompt = fee_question_text("Please enter the amount for the fee: (eg. 0.005, minimum fee ", kShownMinimumFee),
       .fatal_text = "Please enter a valid value."});
  run.unlock_wallet();
  if (run.ended()) return run.exit_status();
  tx.time = run.now();
  tx.creator = run.own_address("creator wallet invalid: ");
  if (run.ended()) return run.exit_status();

  base::json::Object file;
  file.set("txtype", tx.txtype);
  file.set("timestamp", tx.time);
  file.set("creator", tx.creator);
  file.set("series", tx.series);
  file.set("ownership_type", tx.ownership_type);
  file.set("nft_name", tx.nft_name);
  file.set("item_ipfs", tx.item_ipfs);
  file.set("count", tx.count);
  file.set("desc", tx.desc);
  file.set("txfee", tx.txfee);
  run.sign_and_write({.compact = chain::serialize_unsigned_create_nft(tx), .members = std::move(file)});
  return run.exit_status();
}
