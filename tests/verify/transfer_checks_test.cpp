// Transfer and burn checks: accept/refuse tables with the exact texts, over a
// real chain database, balance sheet and mempool.
#include <functional>

#include "fixture.hpp"
#include "mempool/inserts.hpp"
#include "verify/asset_rules.hpp"

namespace tarnwickfell::verify::testing {
namespace {

using chain::TransferTransaction;

// One row of the transfer table. The loop in RulesInOrder starts from a valid transfer, lets the
// row alter it, then compares the outcome with the row's text.
struct TransferCase {
  std::string name;
  // Runs before signing and may change both arguments. The transaction is new for each row, but
  // the Environment is shared, so records written here stay for the rows after it.
  std::function<void(Environment&, TransferTransaction&)> arrange;
  // Compared as a whole with the outcome, so a change to a message's wording or to the fee figure
  // inside it fails the row.
  std::string expected;
  // False keeps the signature that arrange has set. Rows that leave this member out fall back to
  // true and are signed over their finished fields.
  bool sign = true;
};

class TransferCheck : public VerifyTest {
 protected:
  // Builds an unsigned transfer that carries the smallest fee accepted for its value: 1% of 250 is
  // 2.5, rounded up to 3. A test then alters just the field it is about and signs last, because
  // the signature covers the hash of the other fields.
  TransferTransaction base_transfer(const Wallet& from, const Wallet& to) {
    TransferTransaction tx;
    tx.time = 1'700'000'000;
    tx.value = 250;
    tx.coin = base_coin_ticker();
    tx.sender = from.address;
    tx.receiver = to.address;
    tx.txfee = 3;
    return tx;
  }
};

TEST_F(TransferCheck, RulesInOrder) {
  const Wallet sender = env->wallet(0);
  const Wallet receiver = env->wallet(1);
  // The two balance rows depend on this figure. 990,099,009 plus a fee of 9,900,991 is exactly
  // 1,000,000,000 and fits, while one more unit of value makes 1,000,000,001 and is refused. The
  // 1% fee rounds up to 9,900,991 for both values, so the fee rule does not interfere.
  env->credit_base(sender.address, 1'000'000'000);
  const std::string token = padded("tok");
  const std::string art = padded("art");
  env->put("tokens", token, "1");
  // The value is a single zero byte, which the rows below treat as indivisible. The length is
  // given explicitly because a plain "\0" literal would convert to a string of length 0. The key
  // joins name and series, so coin "art" with nft_series 1 finds "art_1" and series 2 finds
  // nothing.
  env->put("nfts", "art_1", std::string(1, '\0'));
  // A byte of 1 marks the item as fractional. No units are credited, since the row that uses it is
  // refused for its value of 0.
  env->put("nfts", "frac_1", std::string(1, '\1'));
  env->credit(sender.address, "art_1", kWholeUnit);
  // Token rows test the edge of this amount: 50 passes and 51 is refused. Their fee of one whole
  // coin comes out of the base balance, as 50 token units could not cover it.
  env->credit(sender.address, token, 50);

  // Rows run in order against one environment. The one that records a txid stays last because it
  // leaves the unaltered base transfer marked as already in the chain, and the first row expects
  // that same transfer to be new.
  const std::vector<TransferCase> cases = {
      {"base coin, 1% fee rounded up", [](auto&, auto&) {}, ""},
      {"base coin fee one short", [](auto&, auto& tx) { tx.txfee = 2; },
       "Transfer transaction fee is below the minimum required fee of 3."},
      {"value 0 needs no fee", [](auto&, auto& tx) { tx.value = 0; tx.txfee = 0; }, ""},
      {"malformed sender", [](auto&, auto& tx) { tx.sender = "nonsense"; },
       "Sender or Receiver Wallet Address is Invalid."},
      {"malformed receiver", [](auto&, auto& tx) { tx.receiver = "abc.vekt"; },
       "Sender or Receiver Wallet Address is Invalid."},
      {"unregistered receiver",
       [](auto&, auto& tx) { tx.receiver = "0000000000000000000000000000000000000001.vekt"; },
       "Receiver Wallet Address is not registered."},
      {"signature of another hash", [&](auto&, auto& tx) { tx.signature = sender.sign(std::string(64, 'a')); },
       "Invalid signature the Transfer Transaction.", false},
      {"token fee floor is one whole coin", [&](auto&, auto& tx) { tx.coin = token; tx.txfee = 99'999'999; },
       "Transfer transaction fee is below the minimum required fee of 100000000."},
      {"token transfer of value 0", [&](auto&, auto& tx) { tx.coin = token; tx.value = 0; tx.txfee = kWholeUnit; },
       ""},
      {"token within its balance", [&](auto&, auto& tx) { tx.coin = token; tx.value = 50; tx.txfee = kWholeUnit; },
       ""},
      {"token beyond its balance", [&](auto&, auto& tx) { tx.coin = token; tx.value = 51; tx.txfee = kWholeUnit; },
       "Insuficient funds for this Transfer Transaction!"},
      {"unknown series item",
       [&](auto&, auto& tx) { tx.coin = art; tx.nft_series = 2; tx.value = kWholeUnit; tx.txfee = kWholeUnit; },
       "This NFT/RWA collection item does not exist."},
      {"indivisible item one unit short",
       [&](auto&, auto& tx) { tx.coin = art; tx.nft_series = 1; tx.value = kWholeUnit - 1; tx.txfee = kWholeUnit; },
       "Indivisible NFT/RWA transfer amount must be exactly 100000000 units."},
      {"indivisible item whole",
       [&](auto&, auto& tx) { tx.coin = art; tx.nft_series = 1; tx.value = kWholeUnit; tx.txfee = kWholeUnit; }, ""},
      {"fractional item of 0 units",
       [&](auto&, auto& tx) { tx.coin = padded("frac"); tx.nft_series = 1; tx.value = 0; tx.txfee = kWholeUnit; },
       "Fractional NFT/RWA transfer amount must be between 1 and 100000000 units."},
      {"value and fee beyond the balance", [](auto&, auto& tx) { tx.value = 990'099'010; tx.txfee = 9'900'991; },
       "Insuficient funds for this Transfer Transaction!"},
      {"value and fee exactly the balance", [](auto&, auto& tx) { tx.value = 990'099'009; tx.txfee = 9'900'991; },
       ""},
      {"coin field of 14 characters", [](auto&, auto& tx) { tx.coin = padded("VEKT", 14); },
       "Coin length is invalid."},
      {"upper-case token ticker",
       [&](auto& e, auto& tx) {
         // Value 0 and a full fee rule out the amount as a cause of refusal, leaving the spelling
         // of the ticker.
         tx.coin = padded("TOK");
         tx.value = 0;
         tx.txfee = kWholeUnit;
         // Registering the upper-case ticker shows that the refusal concerns its form and not a
         // missing token.
         e.put("tokens", tx.coin, "1");
       },
       "Transfer asset must be the base coin or a canonical alphanumeric asset id."},
      {"coin that cannot name a balance folder",
       [&](auto&, auto& tx) { tx.coin = padded("../x"); tx.value = 0; tx.txfee = kWholeUnit; },
       "Insuficient funds for this Transfer Transaction!"},
      {"already in the chain", [](auto& e, auto& tx) { e.record_txid(chain::transfer_tx_hash(tx)); },
       "This transaction already exists."},
  };
  for (const auto& c : cases) {
    TransferTransaction tx = base_transfer(sender, receiver);
    c.arrange(*env, tx);
    // Signing follows arrange, since a field changed after signing would make the signature fail
    // and hide the rule under test. The row that records the txid hashes the transfer before it
    // has a signature, so its match relies on the hash leaving the signature out.
    if (c.sign) tx.signature = sender.sign(chain::transfer_tx_hash(tx));
    EXPECT_EQ(outcome(verify_transfer(tx, env->ctx)), c.expected) << c.name;
  }
}

TEST_F(TransferCheck, PendingSpendsOfTheSenderAreSetAside) {
  const Wallet sender = env->wallet(0);
  const Wallet receiver = env->wallet(1);
  // Small enough for the pending transfer to matter: 700 + 7 leaves 293 of the 1,000 units to
  // spend.
  env->credit_base(sender.address, 1'000);
  TransferTransaction pending = base_transfer(sender, receiver);
  pending.value = 700;
  pending.txfee = 7;
  pending.signature = sender.sign(chain::transfer_tx_hash(pending));
  // Without the pending entry both transfers below would fit the balance, so a failed insertion
  // ends the test here.
  ASSERT_TRUE(mempool::insert_transfer_mempool(env->slot, pending));

  TransferTransaction tx = base_transfer(sender, receiver);
  tx.time += 1;
  tx.value = 290;
  tx.txfee = 3;  // 707 pending + 293 = 1000: fits exactly
  tx.signature = sender.sign(chain::transfer_tx_hash(tx));
  EXPECT_EQ(outcome(verify_transfer(tx, env->ctx)), "");
  // One unit more gives 291 + 3 = 294, and 707 + 294 = 1,001 exceeds the balance. The fee still
  // meets its minimum, as 2.91 rounds up to 3, so funds are the reason for refusal.
  tx.value = 291;
  tx.signature = sender.sign(chain::transfer_tx_hash(tx));
  EXPECT_EQ(outcome(verify_transfer(tx, env->ctx)), "Insuficient funds for this Transfer Transaction!");
}

using chain::BurnTransaction;

// Like TransferCase but without a sign switch, because the burn loop signs every row with the
// owner's key.
struct BurnCase {
  std::string name;
  std::function<void(Environment&, BurnTransaction&)> arrange;
  std::string expected;
};

TEST_F(TransferCheck, BurnRulesInOrder) {
  const Wallet owner = env->wallet(0);
  env->credit_base(owner.address, 1'000'000'000);
  const std::string token = padded("tok");
  env->put("tokens", token, "1");
  // The row burning 501 goes one unit past this holding.
  env->credit(owner.address, token, 500);
  env->put("nfts", "art_1", std::string(1, '\0'));
  env->credit(owner.address, "art_1", kWholeUnit);
  // A byte that is neither 0 nor 1 gives the item an ownership type outside the two used above.
  // Nothing is credited for it, as the record is expected to be refused before funds count.
  env->put("nfts", "bad_1", std::string("\x07", 1));

  // Upper and lower case of the base coin reach different rules: the ticker as transfers use it
  // fails the canonical form, while padded "vekt" passes that and is then refused as the base
  // coin. As in the transfer table, the row that records a txid comes last.
  const std::vector<BurnCase> cases = {
      {"token burn", [](auto&, auto&) {}, ""},
      {"malformed address", [](auto&, auto& tx) { tx.address = "nope"; }, "Burn wallet address is invalid."},
      {"unregistered address",
       [](auto&, auto& tx) { tx.address = "0000000000000000000000000000000000000001.vekt"; },
       "Burn wallet address is not registered."},
      {"coin of 16 characters", [](auto&, auto& tx) { tx.coin = padded("tok", 16); }, "Coin length is invalid."},
      {"base coin in upper case", [](auto&, auto& tx) { tx.coin = base_coin_ticker(); },
       "Burn asset must be a canonical alphanumeric asset id."},
      {"base coin in canonical form", [](auto&, auto& tx) { tx.coin = padded("vekt"); },
       "Base coin cannot be burned."},
      {"unknown token", [](auto&, auto& tx) { tx.coin = padded("nothere"); }, "This asset does not exist."},
      {"unknown series item", [](auto&, auto& tx) { tx.coin = padded("art"); tx.nft_series = 9; },
       "This asset does not exist."},
      {"token burn of 0", [](auto&, auto& tx) { tx.value = 0; }, "Burn value must be greater than 0."},
      {"indivisible item, part of it", [](auto&, auto& tx) { tx.coin = padded("art"); tx.nft_series = 1; },
       "Indivisible NFT/RWA burn amount must be exactly 100000000 units."},
      {"indivisible item whole",
       [](auto&, auto& tx) { tx.coin = padded("art"); tx.nft_series = 1; tx.value = kWholeUnit; }, ""},
      {"broken ownership record", [](auto&, auto& tx) { tx.coin = padded("bad"); tx.nft_series = 1; },
       "NFT registry contains an invalid ownership type."},
      {"fee one short", [](auto&, auto& tx) { tx.txfee = 9'999; },
       "Burn transaction fee is below the minimum required fee of 10000."},
      {"more than held", [](auto&, auto& tx) { tx.value = 501; }, "Insuficient funds for this burn transaction!"},
      {"already in the chain", [](auto& e, auto& tx) { e.record_txid(chain::burn_tx_hash(tx)); },
       "This transaction already exists."},
  };
  for (const auto& c : cases) {
    BurnTransaction tx;
    tx.time = 1'700'000'000;
    tx.address = owner.address;
    tx.coin = token;
    // The indivisible row that burns part of an item keeps this 100, far below the required
    // 100,000,000 units.
    tx.value = 100;
    // This is the exact minimum. It serves both the burn of 100 token units and that of a whole
    // item, so unlike the base coin transfer fee it does not grow with the value.
    tx.txfee = 10'000;
    c.arrange(*env, tx);
    tx.signature = owner.sign(chain::burn_tx_hash(tx));
    EXPECT_EQ(outcome(verify_burn(tx, env->ctx)), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tarnwickfell::verify::testing
