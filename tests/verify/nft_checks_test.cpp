// NFT/RWA creation and marketing checks: accept/refuse tables with their texts.
#include <functional>

#include "fixture.hpp"
#include "store/record_block.hpp"

namespace tarnwickfell::verify::testing {
namespace {

using chain::CreateNftTransaction;
using chain::MarketingTransaction;

// Each fee is both the minimum the rules accept and the whole balance credited to the payer, so
// one unit less fails the minimum and one unit more fails the funds check. The refusal texts below
// spell the amounts out and must change with these constants.
constexpr std::uint64_t kNftFee = 50'000'000;
constexpr std::uint64_t kMarketingFee = 100'000'000;
const std::string kCid = "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG";

// Each case breaks a valid series of 3, and the text it expects tells which rule refused it. The
// rows written first are shared by all cases, so a new case must avoid the names single, series,
// long and coin unless it means to collide.
TEST_F(VerifyTest, CreateNftRulesInOrder) {
  const Wallet creator = env->wallet(0);
  env->credit_base(creator.address, kNftFee);
  // A single item is stored under its padded name, an item of a series under the bare name, an
  // underscore and its number. That is why a series named single is accepted: it looks up single_1
  // to single_3, not this row.
  env->put("nft_ownership", padded("single"), "x");  // a single item named single
  // A series of 3 with this name looks up series_1, series_2 and series_3, and is refused for the
  // second although the first is free.
  env->put("nft_ownership", "series_2", "x");         // item 2 of an earlier series
  // Tells whether the last item is looked up: 999 items stop at long_999 and pass, while 1,000
  // items reach this row and are refused.
  env->put("nft_ownership", "long_1000", "x");        // item 1,000 of an earlier series
  // No ownership row carries this name, so the refusal of a single item or a series called coin
  // has to come from the token's origin row.
  env->put("token_origins", padded("coin"), std::string(64, 'a'));  // a token, its supply burned to nothing
  struct Case {
    std::string name;
    // Changes the valid transaction before it is signed, so a refusal comes from the changed field
    // and not from a stale signature.
    std::function<void(CreateNftTransaction&)> arrange;
    // The exact refusal text, or empty when the transaction must be accepted.
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"series of 3 behind an ipfs path", [](auto&) {}, ""},
      {"bare identifier", [](auto& tx) { tx.item_ipfs = padded(kCid, 100); }, ""},
      {"name of 14 characters", [](auto& tx) { tx.nft_name = padded("art", 14); },
       "Nft Name length must be 15 characters. Consider padding with empty spaces"},
      {"upper-case name", [](auto& tx) { tx.nft_name = padded("ART"); },
       "NFT name must normalize to 3-15 lowercase alphanumeric characters."},
      {"reserved name", [](auto& tx) { tx.nft_name = padded("sol"); }, "NFT name is reserved for the base coin."},
      {"malformed creator", [](auto& tx) { tx.creator = "x.vekt"; }, "Creator Wallet Address is Invalid."},
      {"content field of 99 characters", [](auto& tx) { tx.item_ipfs = padded(kCid, 99); },
       "This is not a valid ipfs hash."},
      {"one character after the path", [](auto& tx) { tx.item_ipfs = padded("https://gw.example/ipfs/Q", 100); },
       "This is not a valid ipfs hash."},
      {"series flag 2", [](auto& tx) { tx.series = 2; }, "A series must be either 0 for no series or 1 for a series"},
      {"single item counted 2", [](auto& tx) { tx.series = 0; tx.count = 2; },
       "This is not a series so it must have a count of 1"},
      {"series of one", [](auto& tx) { tx.count = 1; }, "A series must contain at least 2 items"},
      // Every item of a series is looked up, up to the bound on its count.
      {"series at the bound", [](auto& tx) { tx.count = store::kMaxSeriesItems; }, ""},
      {"series one past the bound", [](auto& tx) { tx.count = store::kMaxSeriesItems + 1; },
       "A series must contain at most 1000 items"},
      {"series of the largest count", [](auto& tx) { tx.count = 4'294'967'295; },
       "A series must contain at most 1000 items"},
      {"series of 999 items beside a used item 1,000",
       [](auto& tx) { tx.nft_name = padded("long"); tx.count = 999; }, ""},
      {"series of 1,000 items reaching a used item 1,000",
       [](auto& tx) { tx.nft_name = padded("long"); tx.count = 1'000; }, "This Nft series item name is already used."},
      {"ownership type 2", [](auto& tx) { tx.series = 0; tx.count = 1; tx.ownership_type = 2; },
       "Ownership type must be 0 for indivisible or 1 for fractional."},
      {"fractional series", [](auto& tx) { tx.ownership_type = 1; },
       "NFT/RWA collections must use indivisible ownership."},
      {"fractional single item", [](auto& tx) { tx.series = 0; tx.count = 1; tx.ownership_type = 1; }, ""},
      {"series over a single item's name", [](auto& tx) { tx.nft_name = padded("single"); }, ""},
      {"series reusing an earlier item", [](auto& tx) { tx.nft_name = padded("series"); },
       "This Nft series item name is already used."},
      {"single item with a used name", [](auto& tx) { tx.nft_name = padded("single"); tx.series = 0; tx.count = 1; },
       "This Nft name is already used."},
      // Tokens and NFTs share one name space, whatever is left of the token's supply.
      {"single item named like a token", [](auto& tx) { tx.nft_name = padded("coin"); tx.series = 0; tx.count = 1; },
       "NFT name is already the ticker of a token."},
      {"series named like a token", [](auto& tx) { tx.nft_name = padded("coin"); },
       "NFT name is already the ticker of a token."},
      {"description of 99 characters", [](auto& tx) { tx.desc = padded("desc", 99); },
       "Description length must be 100 characters. Consider padding with empty spaces"},
      {"fee one unit short", [](auto& tx) { tx.txfee = kNftFee - 1; },
       "Create NFT transaction fee is below the minimum required fee of 50000000."},
      {"fee beyond the balance", [](auto& tx) { tx.txfee = kNftFee + 1; },
       "Insuficient funds for this Transfer Transaction!"},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so that no change made by one case reaches the next.
    CreateNftTransaction tx;
    tx.time = 1'700'000'000;
    tx.creator = creator.address;
    // The default is a series, so a case about a single item has to set both series = 0 and count
    // = 1. With the count left at 3 it would stop at the count rule instead of the one it is
    // after.
    tx.series = 1;
    tx.ownership_type = 0;
    tx.nft_name = padded("art");
    // The link takes 24 characters and the identifier 46, and spaces fill the remaining 30 of the
    // 100 the field must have.
    tx.item_ipfs = padded("https://gw.example/ipfs/" + kCid, 100);
    tx.count = 3;
    tx.desc = padded("a painting", 100);
    tx.txfee = kNftFee;
    c.arrange(tx);
    // Signed last, over the fields as the case left them. A change made after this line would no
    // longer match the signature.
    tx.signature = creator.sign(chain::create_nft_hash(tx));
    EXPECT_EQ(outcome(verify_create_nft(tx, env->ctx)), c.expected) << c.name;
  }
}

// Where a case breaks two rules, the expected text fixes their order: a short fee together with a
// one-character keyword must report the fee.
TEST_F(VerifyTest, MarketingRulesInOrder) {
  const Wallet advertiser = env->wallet(0);
  env->credit_base(advertiser.address, kMarketingFee);
  struct Case {
    std::string name;
    // Takes the environment as well, because the duplicate case has to write to the chain's
    // records and not just to the transaction.
    std::function<void(Environment&, MarketingTransaction&)> arrange;
    std::string expected;
  };
  // The duplicate case has to stay last. It records the hash of the unchanged default transaction,
  // the same one the banner case expects to be accepted, and the record remains for whatever runs
  // after it. The video case is padded to six characters like the valid types, so it fails on the
  // word and not on its width.
  const std::vector<Case> cases = {
      {"banner", [](auto&, auto&) {}, ""},
      {"text and two spaces", [](auto&, auto& tx) { tx.ad_type = "text  "; }, ""},
      {"unregistered advertiser",
       [](auto&, auto& tx) { tx.advertiser = "0000000000000000000000000000000000000001.vekt"; },
       "Advertiser Wallet Address is not registered."},
      {"fee short, before the field widths", [](auto&, auto& tx) { tx.txfee = kMarketingFee - 1; tx.keyword = "k"; },
       "Marketing transaction fee is below the minimum required fee of 100000000."},
      {"fee beyond the balance", [](auto&, auto& tx) { tx.txfee = kMarketingFee + 1; },
       "Insuficient funds for this Marketing Transaction!"},
      {"video", [](auto&, auto& tx) { tx.ad_type = "video "; },
       "Wrong ad type. An ad must be type social, banner or text. If text you must add 2 spaces at the end."},
      {"keyword of 39", [](auto&, auto& tx) { tx.keyword = padded("shoes", 39); },
       "A keyword length must be 40 characters. Pad with spaces to make it fit this size if need be."},
      {"link of 101", [](auto&, auto& tx) { tx.displayed = padded("https://example.org", 101); },
       "Displayed should be a link of exactly 100 characters. If it is more, please reduce it. If it is less "
       "please add empty spaces as padding."},
      {"already in the chain", [](auto& e, auto& tx) { e.record_txid(chain::marketing_tx_hash(tx)); },
       "This transaction already exists."},
  };
  for (const auto& c : cases) {
    MarketingTransaction tx;
    // A fixed time keeps the hash the same from case to case when no other field changes.
    tx.time = 1'700'000'000;
    tx.ad_type = "banner";
    tx.keyword = padded("shoes", 40);
    tx.displayed = padded("https://example.org", 100);
    tx.advertiser = advertiser.address;
    tx.txfee = kMarketingFee;
    // Runs before the signature is set, so the duplicate case records a hash taken without one. It
    // is found again only because the hash does not depend on the signature.
    c.arrange(*env, tx);
    // The key is the funded wallet's even when a case replaces the advertiser. The unregistered
    // address must therefore be reported ahead of any mismatch between address and signature.
    tx.signature = advertiser.sign(chain::marketing_tx_hash(tx));
    EXPECT_EQ(outcome(verify_marketing(tx, env->ctx)), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tarnwickfell::verify::testing
