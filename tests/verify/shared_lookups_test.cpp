// Asset ids, canonical forms, the content-identifier test, the voter rule and
// the store lookups shared by the checks.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "verify/asset_rules.hpp"
#include "verify/balance_check.hpp"
#include "verify/content_id.hpp"
#include "verify/network_map_view.hpp"
#include "verify/shared_lookups.hpp"

namespace tarnwickfell::verify::testing {
namespace {

TEST(AssetIds, NftItemId) {
  // Number 0 returns the padded name untouched. Any other number drops the trailing padding before
  // "_12" is added, while leading spaces stay part of the name.
  EXPECT_EQ(nft_item_id(padded("gold"), 0), padded("gold"));
  EXPECT_EQ(nft_item_id(padded("gold"), 12), "gold_12");
  EXPECT_EQ(nft_item_id(padded("  gold"), 0), padded("  gold"));
  EXPECT_EQ(nft_item_id(padded("  gold"), 7), "  gold_7");
  // The largest 32-bit number must print as unsigned, not as -1.
  EXPECT_EQ(nft_item_id(padded("art"), 4'294'967'295u), "art_4294967295");
}

TEST(AssetIds, CanonicalForms) {
  struct Case {
    std::string text;
    std::optional<std::string> asset_id;
  };
  // With an underscore, the name needs more than two characters and the number must not be zero;
  // "007" keeps its leading zeros, six digits are too many, and the result is not padded. Without
  // one, inner spaces vanish and the result is padded: three characters are enough, fifteen fill
  // the field and sixteen are refused.
  const std::vector<Case> cases = {
      {"Gold_007", "gold_007"},     {"gold_0", std::nullopt},      {"gold_000", std::nullopt},
      {"gold_", std::nullopt},      {"go_1", std::nullopt},        {"gold_123456", std::nullopt},
      {"go-ld_1", std::nullopt},    {"my_gold_1", std::nullopt},   {"  gold_7  ", "gold_7"},
      {"Gold", padded("gold")},     {"A B C", padded("abc")},      {"ab", std::nullopt},
      {"a-b", std::nullopt},        {"abcdefghijklmnop", std::nullopt},
      {"abcdefghijklmno", "abcdefghijklmno"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_asset_id(c.text), c.asset_id) << c.text;
  // The ticker form drops hyphens rather than refusing the text.
  EXPECT_EQ(canonical_ticker("a-b-c"), padded("abc"));
  // The umlaut is not an ASCII letter, so it is dropped whole rather than lowered; only b, C and 9
  // are left.
  EXPECT_EQ(lowercase_alphanumerics("Ä-b_C 9"), "bc9");
}

TEST(AssetIds, CanonicalCoinAndBaseCoin) {
  const std::string& base = base_coin_ticker();
  // The base coin is stored in upper case while asset ids are lower case, so canonical_coin has to
  // recognise it in any case and return this exact form.
  EXPECT_EQ(base, padded("VEKT"));
  EXPECT_EQ(canonical_coin("vekt", base), base);
  EXPECT_EQ(canonical_coin("  VeKt ", base), base);
  // A numbered name is an item's id, not the base coin, and so takes the lower-case form.
  EXPECT_EQ(canonical_coin("VEKT_1", base), "vekt_1");
  EXPECT_EQ(canonical_coin("x", base), std::nullopt);
  EXPECT_TRUE(names_base_coin(" vekt "));
  EXPECT_FALSE(names_base_coin("vek"));
}

TEST(AssetRules, CanonicalFieldsAndReservedTickers) {
  // This asks whether a field already is in canonical form, not whether it could be converted:
  // "ABC" has a canonical form but is refused as it stands.
  EXPECT_TRUE(is_canonical_asset_id(padded("abc")));
  EXPECT_FALSE(is_canonical_asset_id(padded("ABC")));
  // The shorter padding makes up for the leading space, so the name's position is at fault here,
  // not the field's width.
  EXPECT_FALSE(is_canonical_asset_id(" " + padded("abc", 14)));
  EXPECT_FALSE(is_canonical_asset_id(padded("ab")));
  EXPECT_TRUE(is_base_or_canonical_asset(padded("vekt"), base_coin_ticker()));
  EXPECT_TRUE(is_base_or_canonical_asset(base_coin_ticker(), base_coin_ticker()));
  EXPECT_FALSE(is_base_or_canonical_asset(padded("TOK"), base_coin_ticker()));
  // Reserved names are matched without regard to case or surrounding spaces, but only as a whole:
  // "btcx" is free.
  for (std::string t : {"btc", "VEK", "vekt", " bch "}) EXPECT_TRUE(is_reserved_ticker(padded(t))) << t;
  EXPECT_FALSE(is_reserved_ticker(padded("btcx")));
}

TEST(AssetRules, NftAmounts) {
  struct Case {
    std::uint8_t type;
    std::uint64_t amount;
    std::string expected;
  };
  // Type 0 takes exactly one whole unit, type 1 anything from 1 up to and including a whole unit.
  // An unknown type is refused even with an amount that both would accept.
  const std::vector<Case> cases = {
      {0, kWholeUnit, ""},
      {0, kWholeUnit - 1, "Indivisible NFT/RWA swap amount must be exactly 100000000 units."},
      {1, 1, ""},
      {1, kWholeUnit, ""},
      {1, 0, "Fractional NFT/RWA swap amount must be between 1 and 100000000 units."},
      {1, kWholeUnit + 1, "Fractional NFT/RWA swap amount must be between 1 and 100000000 units."},
      {2, kWholeUnit, "NFT/RWA has an invalid ownership type."},
  };
  for (const auto& c : cases) {
    auto r = check_nft_amount(c.type, c.amount, "swap");
    // Success is compared as an empty text. The cast to int makes the type print as a number,
    // since a std::uint8_t would print as a character.
    EXPECT_EQ(r ? "" : r.error(), c.expected) << int(c.type) << " " << c.amount;
  }
}

TEST(ContentIdentifier, Forms) {
  struct Case {
    std::string text;
    bool valid;
  };
  // Forms beginning with "Qm" stand bare and must have 46 characters; for the others the first
  // character selects the base of the rest. In the 65-byte case the length 41 in hex matches the
  // 130 digits that follow, so only the digest's size can get it refused.
  const std::vector<Case> cases = {
      {"QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG", true},
      {"QmPc5PhTQtg9wWRLQ1HbQph32yAu2P3x2orVk2SEBiyd8y", true},
      {"bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi", true},
      {"f0155122012cf4ecaf6aea8d2668d45a020ea45c5e7db8698c2222ee3c97d8ecd258ff22e", true},
      {"bafkreiasz5hmv5vovdjgndkfuaqourof47nynggceixohsl5r3gsld7sfy", true},
      {"BAFKREIASZ5HMV5VOVDJGNDKFUAQOUROF47NYNGGCEIXOHSL5R3GSLD7SFY", true},
      {"cafkreiasz5hmv5vovdjgndkfuaqourof47nynggceixohsl5r3gsld7sfy======", true},
      {"zb2rhXuhskfejwAthGtP73t6j5VoEtPjsNgwaea3hKowzwoLh", true},
      {"k2cwue94a4vwlu6pqr79knzviyedr7i1w8t8qidwt0b42wxz6eh62ofi", true},
      {"mAVUSIBLPTsr2rqjSZo1FoCDqRcXn24aYwiIu48l9js0lj/Iu", true},
      {"UAVUSIBLPTsr2rqjSZo1FoCDqRcXn24aYwiIu48l9js0lj_Iu", true},
      {"92588232956649526748655826322798095852008350127544589764306802455161642998014126584366", true},
      {"zQmPc5PhTQtg9wWRLQ1HbQph32yAu2P3x2orVk2SEBiyd8y", true},
      {"QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbd", false},     // 45 characters
      {"QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbd0", false},    // '0' is no base58 digit
      {"f0255122012cf4ecaf6aea8d2668d45a020ea45c5e7db8698c2222ee3c97d8ecd258ff22e", false},  // version 2
      {"f0055122012cf4ecaf6aea8d2668d45a020ea45c5e7db8698c2222ee3c97d8ecd258ff22e", false},  // version 0 as v1 form
      {"f0155122012cf4ecaf6aea8d2668d45a020ea45c5e7db8698c2222ee3c97d8ecd258ff2", false},    // odd digits
      {"f0155122012cf4ecaf6aea8d2668d45a020ea45c5e7db8698c2222ee3c97d8ecd258ff2", false},
      {"f01551241" + std::string(130, '0'), false},  // digest of 65 bytes
      {"f015512200102", false},                      // digest shorter than its length
      {"x", false},
      {"", false},
      {"?abc", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_content_identifier(c.text), c.valid) << c.text;
}

TEST(ContentIdentifier, MultibaseBitAndEmojiForms) {
  // The literal is split to set the prefix "0" apart from the sixteen bits, which make the two
  // bytes 01100001 and 01100010.
  EXPECT_EQ(*multibase_decode("0" "0110000101100010"), (base::Bytes{'a', 'b'}));
  EXPECT_EQ(multibase_decode("0" "011000010"), std::nullopt);  // a ninth bit left over
  // Six octal digits carry 18 bits: two bytes and two bits of padding. The final 0 leaves the
  // padding at 00; a final 1 makes it 01, which is refused.
  EXPECT_EQ(*multibase_decode("7302610"), (base::Bytes{'a', 'b'}));
  EXPECT_EQ(multibase_decode("7302611"), std::nullopt);  // padding bits not zero
  EXPECT_EQ(*multibase_decode("fff00"), (base::Bytes{0xff, 0x00}));
  EXPECT_EQ(multibase_decode("fFF00"), std::nullopt);  // 'f' selects lower-case digits
  // The two digits stand for 5 and 8, giving 00101 01000: the first eight bits are 0x2a and the
  // last two are zero padding.
  EXPECT_EQ(*multibase_decode("hfe"), (base::Bytes{0x2a}));
  // Each leading zero digit stands for one zero byte, so "000255" gives three of them and then
  // 255.
  EXPECT_EQ(*multibase_decode("9000255"), (base::Bytes{0, 0, 0, 255}));
  // base256emoji: the rocket prefix, then one code point per byte (rocket = 0, ringed planet = 1).
  EXPECT_EQ(*multibase_decode("\xF0\x9F\x9A\x80\xF0\x9F\x9A\x80\xF0\x9F\xAA\x90"), (base::Bytes{0, 1}));
  EXPECT_EQ(multibase_decode("\xF0\x9F\x9A\x80x"), std::nullopt);
}

TEST(Voters, EligibilityBoundaries) {
  // In milliseconds, and large enough that taking an hour off leaves 6'400'000 instead of wrapping
  // below zero.
  const std::uint64_t now = 10'000'000;
  struct Case {
    std::string name;
    VoterRecord record;
    std::uint32_t height;
    bool eligible;
  };
  // A record holds the time first seen, the deletion height and the mined blocks. Deletion height
  // 0 means not deleted, or the first case would fail at height 50. For a node seen at now + 5, a
  // plain unsigned subtraction would wrap to a huge age and let it vote.
  const std::vector<Case> cases = {
      {"first seen exactly an hour ago", {now - 3'600'000, 0, 100}, 50, true},
      {"one millisecond short of an hour", {now - 3'599'999, 0, 100}, 50, false},
      {"first seen in the future", {now + 5, 0, 250}, 50, false},
      {"99 mined blocks", {0, 0, 99}, 50, false},
      {"deleted at the height", {0, 50, 100}, 50, false},
      {"deleted below the height", {0, 49, 100}, 50, false},
      {"deleted above the height", {0, 51, 100}, 50, true},
  };
  for (const auto& c : cases) EXPECT_EQ(node_record_is_eligible(c.record, now, c.height), c.eligible) << c.name;
}

TEST_F(VerifyTest, DuplicateTestAndPaymentSums) {
  const std::string fresh(64, 'a');
  const std::string recorded(64, 'b');
  env->record_txid(recorded);
  // True means that the hash is not recorded yet, so the transaction may go on; false marks a
  // duplicate.
  EXPECT_EQ(verify_db(env->chain.db, kTxidTree, fresh), true);
  EXPECT_EQ(verify_db(env->chain.db, kTxidTree, recorded), false);
  EXPECT_EQ(verify_db(env->chain.db, kTxidTree, "zz").error(), "Invalid transaction hash: Invalid character 'z' at position 0");

  const base::Bytes contract(32, 0x11);
  base::Bytes payments;
  // Payments lie end to end as 8-byte little-endian numbers, so this record has 24 bytes and sums
  // to 5 + 7 + 9 = 21.
  for (std::uint64_t p : {5, 7, 9}) {
    payments.resize(payments.size() + 8);
    base::store_le<std::uint64_t>(payments.data() + payments.size() - 8, p);
  }
  env->put("contract_payments", contract, payments);
  EXPECT_EQ(total_payments(env->chain.db, base::hex_lower(contract)), 21u);
  // Twelve bytes are no whole number of payments: the record counts as 0, and its first eight
  // bytes are not used.
  env->put("contract_payments", contract, base::Bytes(12, 1));
  EXPECT_EQ(total_payments(env->chain.db, base::hex_lower(contract)), 0u);
  EXPECT_EQ(total_payments(env->chain.db, std::string(64, 'c')), 0u);
  // Text that is not hex counts as no payments, whereas verify_db reports it as an error.
  EXPECT_EQ(total_payments(env->chain.db, "not hex"), 0u);
  // Two payments of the largest 64-bit value. Their sum would wrap to a number just below that
  // value, so it must come back as an error.
  base::Bytes huge(16, 0xff);
  env->put("contract_payments", contract, huge);
  EXPECT_EQ(total_payments(env->chain.db, base::hex_lower(contract)).error(), "Recorded loan payments overflowed.");
}

}  // namespace
}  // namespace tarnwickfell::verify::testing
