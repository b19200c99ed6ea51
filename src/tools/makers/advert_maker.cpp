// advert_maker: one advertising report (campaign, kind, keyword, place,
// views and clicks with their worth in hundredths) as a signed marketing
// transaction (kind 5), written as its file.
// Usage: advert_maker (every answer is asked)
#include <string>

#include "chain/kinds/marketing.hpp"
#include "client/maker.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

constexpr std::uint64_t kShownMinimumFee = kUnitsPerCoin;
constexpr std::string_view kInvalidNumber = "Please enter a valid number";

// The answer padded to its field; a longer one ends the run, since the node
// can never accept a record whose field is wider than its width.
std::string field(MakerRun& run, std::string_view prompt, std::size_t width, std::string_view name) {
  const std::string answer = run.ask(prompt);
  if (run.ended()) return {};
  auto padded = pad_to_width(answer, width);
  run.check(padded.has_value(), std::string(name) + " can be at most " + std::to_string(width) + " bytes.\n",
            Stream::Err);
  return padded.value_or("");
}

// A worth in exact hundredths, 0 to 65,535.
std::uint16_t hundredths(MakerRun& run, std::string_view prompt) {
  const std::string answer = run.ask(prompt);
  if (run.ended()) return 0;
  auto value = to_base_units(answer, 2, 65'535);
  if (!value) MakerRun::fatal(kInvalidNumber, value.error().text());
  return static_cast<std::uint16_t>(*value);
}

}  // namespace

int main(int argc, char** argv) {
  MakerRun run(argc, argv);
  chain::UnsignedMarketingTransaction tx;
  tx.campaign = run.ask_count<std::uint64_t>("What is the id number of your campaign? ", kInvalidNumber);
  tx.ad_type = field(run, "What type of campaign is this? banner, social, or text: ", chain::kAdTypeWidth,
                     "The campaign type");
  tx.keyword = field(run, "Enter a keyword, can be up to 40 characters: ", chain::kKeywordWidth, "The keyword");
  tx.displayed = field(run, "Enter the location the ad was displayed, can be up to 100 characters: ",
                       chain::kDisplayedWidth, "The location");
  tx.impression = run.ask_count<std::uint8_t>("How many times was the ad viewed? (0 to 255): ", kInvalidNumber);
  tx.click = run.ask_count<std::uint8_t>("How many times was the ad clicked? (0 to 255): ", kInvalidNumber);
  tx.impression_value = hundredths(run, "What is the value of each impression? (1.25): ");
  tx.click_value = hundredths(run, "What is the value of each click? (1.25): ");
  // The minimum is shown only: a smaller fee is the node's to refuse.
  tx.txfee = run.ask_fee(
      {.prompt = fee_question_text("Please enter the amount for the fee: (e.g., 0.001, minimum fee ", kShownMinimumFee),
       .fatal_text = "Please enter a valid value."});
  run.unlock_wallet();
  if (run.ended()) return run.exit_status();
  tx.time = run.now();
  tx.advertiser = run.own_address("creator wallet invalid: ");
  if (run.ended()) return run.exit_status();

  base::json::Object file;
  file.set("txtype", tx.txtype);
  file.set("timestamp", tx.time);
  file.set("campaign", tx.campaign);
  file.set("ad_type", tx.ad_type);
  file.set("keyword", tx.keyword);
  file.set("displayed", tx.displayed);
  file.set("impression", tx.impression);
  file.set("click", tx.click);
  file.set("impression_value", tx.impression_value);
  file.set("click_value", tx.click_value);
  file.set("advertiser", tx.advertiser);
  file.set("txfee", tx.txfee);
  run.sign_and_write({.compact = chain::serialize_unsigned_marketing(tx), .members = std::move(file)});
  return run.exit_status();
}
