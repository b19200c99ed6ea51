// Vanity-address and storage-key checks: accept/refuse tables with their texts.
#include <functional>

#include "fixture.hpp"
#include "mempool/inserts.hpp"

namespace tarnwickfell::verify::testing {
namespace {

using chain::StorageKeyTransaction;
using chain::VanityAddressTransaction;

// Used both as the minimum fee and as the owner's starting balance. The refusal text spells the
// figure out, so a change here must be made there too.
constexpr std::uint64_t kVanityFee = 500'000'000;
// Needs the 64-bit type, since 50,000,000,000 is beyond the 32-bit limit of 4,294,967,295.
constexpr std::uint64_t kStorageKeyFee = 50'000'000'000;

// Works on its own copy and shifts ASCII letters only, so digits, dots and spaces stay. On an
// address it changes the suffix too: "ab1.vekt" becomes "AB1.VEKT".
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

TEST_F(VerifyTest, VanityRulesInOrder) {
  const Wallet owner = env->wallet(0);
  // Exactly one minimum fee, so a fee of one unit more passes the fee rule and fails on funds.
  env->credit_base(owner.address, kVanityFee);
  struct Case {
    std::string name;
    std::function<void(Environment&, VanityAddressTransaction&)> arrange;
    std::string expected;
  };
  // Names fill 20 bytes before the suffix, so ten letters need ten leading spaces. Rows share one
  // environment, and stored names and pending claims persist. The rows on ownership therefore each
  // use a name of their own, and the default name stays unclaimed.
  const std::vector<Case> cases = {
      {"twenty letters", [](auto&, auto&) {}, ""},
      {"shorter name behind spaces", [](auto&, auto& tx) { tx.vanity_address = "          tenletters.vekt"; }, ""},
      {"malformed wallet address", [](auto&, auto& tx) { tx.address = "x"; }, "Wallet Address is Invalid."},
      {"name shorter than 20 bytes", [](auto&, auto& tx) { tx.vanity_address = "tenletters.vekt"; },
       "Vanity Address is Invalid."},
      {"spaces after the letters", [](auto&, auto& tx) { tx.vanity_address = "tenletters          .vekt"; },
       "Vanity Address is Invalid."},
      {"unregistered wallet", [](auto&, auto& tx) { tx.address = "0000000000000000000000000000000000000001.vekt"; },
       "Wallet Address is not registered."},
      {"wallet in upper-case hex", [](auto&, auto& tx) { tx.address = upper(tx.address); },
       "Wallet Address must use its canonical registered short address."},
      {"upper-case name", [](auto&, auto& tx) { tx.vanity_address = upper(tx.vanity_address); },
       "Vanity Address must use its normalized lowercase padded form."},
      {"fee one unit short", [](auto&, auto& tx) { tx.txfee = kVanityFee - 1; },
       "Vanity address transaction fee is below the minimum required fee of 500000000."},
      {"fee beyond the balance", [](auto&, auto& tx) { tx.txfee = kVanityFee + 1; },
       "Insuficient funds for this Vanity Address Transaction!"},
      {"the wallet's own address as name, after the funds", [](auto&, auto& tx) { tx.vanity_address = tx.address; },
       "Vanity Address cannot be the same as the wallet address."},
      {"already in the chain", [](auto& e, auto& tx) { e.record_txid(chain::vanity_address_tx_hash(tx)); },
       "This transaction already exists."},
      // One wallet holds a name: the chain's owner, or a claim already pending.
      {"a name another wallet holds",
       [](auto& e, auto& tx) {
         tx.vanity_address = "heldbyanotherwallets.vekt";
         // Key and value are stored in parsed form, not as text. Both results are dereferenced
         // directly, so the literals must be well formed. The view points at a parse result that
         // lives until the whole statement ends, which covers the call to put.
         e.put("wallet_vanity_address", *chain::parse_vanity_address(tx.vanity_address),
               base::ByteView(*chain::parse_short_address(e.wallet(1).address)));
       },
       "Vanity Address is already owned by another wallet."},
      {"the name the wallet holds itself",
       [](auto& e, auto& tx) {
         tx.vanity_address = "ownnameofthiswallets.vekt";
         // Same record as in the row above, but naming the sender as holder, so ownership alone is
         // no reason to refuse.
         e.put("wallet_vanity_address", *chain::parse_vanity_address(tx.vanity_address),
               base::ByteView(*chain::parse_short_address(tx.address)));
       },
       ""},
      {"a name another wallet's pending claim takes",
       [](auto& e, auto& tx) {
         tx.vanity_address = "pendingclaimofothers.vekt";
         const Wallet other = e.wallet(1);
         // Copies the name and fee from tx, then changes the wallet. The signature comes after
         // that change because the address is part of what is claimed.
         VanityAddressTransaction claim = tx;
         claim.address = other.address;
         claim.signature = other.sign(chain::vanity_address_tx_hash(claim));
         // A failed ASSERT_TRUE leaves this lambda only. The loop still goes on to verify the row,
         // so one failed insertion may be reported along with a wrong outcome.
         ASSERT_TRUE(mempool::insert_vanity_address_mempool(e.slot, claim));
       },
       "Vanity Address is already owned by another wallet."},
      {"a name the wallet's own pending claim takes",
       [](auto& e, auto& tx) {
         tx.vanity_address = "pendingclaimofitself.vekt";
         VanityAddressTransaction claim = tx;
         // Another timestamp makes the claim a separate transaction from tx, so the row covers two
         // claims by one wallet for one name and not the same transaction met twice.
         claim.timestamp -= 1;
         // Filler characters are enough here, as the row needs the entry's wallet, name and fee to
         // be pending.
         claim.signature = std::string(1332, '0');
         ASSERT_TRUE(mempool::insert_vanity_address_mempool(e.slot, claim));
         // The owner now holds 1,000,000,000 units. The pending claim sets 500,000,000 aside and
         // the rest pays for tx; without this credit the row would fail on funds.
         e.credit_base(tx.address, claim.txfee);  // the pending claim's fee
       },
       ""},
  };
  for (const auto& c : cases) {
    VanityAddressTransaction tx;
    tx.timestamp = 1'700'000'000;
    tx.address = owner.address;
    tx.vanity_address = "abcdefghijklmnopqrst.vekt";
    tx.txfee = kVanityFee;
    c.arrange(*env, tx);
    // The owner's key signs even when arrange has replaced the address, so rows with a bad address
    // are still refused for the address.
    tx.signature = owner.sign(chain::vanity_address_tx_hash(tx));
    EXPECT_EQ(outcome(verify_vanity(tx, env->ctx)), c.expected) << c.name;
  }
  // Kept outside the table because its loop signs every row with the owner's key. Here wallet 1
  // signs for the owner's address, while the name, fee and remaining balance are acceptable,
  // leaving the signature as the reason to refuse.
  VanityAddressTransaction forged;
  forged.address = owner.address;
  forged.vanity_address = "abcdefghijklmnopqrst.vekt";
  forged.txfee = kVanityFee;
  forged.signature = env->wallet(1).sign(chain::vanity_address_tx_hash(forged));
  EXPECT_EQ(outcome(verify_vanity(forged, env->ctx)), "Invalid signature for the Vanity Address Transaction.");
}

TEST_F(VerifyTest, StorageKeyRulesInOrder) {
  const Wallet buyer = env->wallet(0);
  // Twice the minimum, 100,000,000,000 units, so the row with a fee of one unit more is refused
  // for funds.
  env->credit_base(buyer.address, 2 * kStorageKeyFee);
  struct Case {
    std::string name;
    std::function<void(Environment&, StorageKeyTransaction&)> arrange;
    std::string expected;
  };
  // The second row breaks both type and address and expects the text about the type, which fixes
  // the order of those two checks. The last row must follow the one that records a txid: one
  // second later gives another hash, so the same wallet is accepted again.
  const std::vector<Case> cases = {
      {"storage key", [](auto&, auto&) {}, ""},
      {"type 101, before the address", [](auto&, auto& tx) { tx.txtype = 101; tx.address = "x"; },
       "Storage key transaction type is invalid."},
      {"malformed address", [](auto&, auto& tx) { tx.address = "x"; }, "Storage key wallet address is invalid."},
      {"unregistered address", [](auto&, auto& tx) { tx.address = "0000000000000000000000000000000000000001.vekt"; },
       "Storage key wallet address is not registered."},
      {"fee one unit short", [](auto&, auto& tx) { tx.txfee = kStorageKeyFee - 1; },
       "Storage key transaction fee is below the minimum required fee of 50000000000."},
      {"fee beyond the balance", [](auto&, auto& tx) { tx.txfee = 2 * kStorageKeyFee + 1; },
       "Insuficient funds for this Storage Key Transaction!"},
      {"already in the chain", [](auto& e, auto& tx) { e.record_txid(chain::storage_key_tx_hash(tx)); },
       "This transaction already exists."},
      {"same wallet, another time: a key of its own", [](auto&, auto& tx) { tx.time += 1; }, ""},
  };
  for (const auto& c : cases) {
    StorageKeyTransaction tx;
    // A fixed time keeps the hash the same from row to row, which lets the recorded txid stand for
    // the unaltered transaction.
    tx.time = 1'700'000'000;
    tx.address = buyer.address;
    tx.txfee = kStorageKeyFee;
    c.arrange(*env, tx);
    tx.signature = buyer.sign(chain::storage_key_tx_hash(tx));
    EXPECT_EQ(outcome(verify_storage_key(tx, env->ctx)), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tarnwickfell::verify::testing
