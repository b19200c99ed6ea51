// Create-token and issue-token checks: accept/refuse tables with their texts.
#include <functional>

#include "fixture.hpp"
#include "mempool/inserts.hpp"
#include "store/undo_journal.hpp"

namespace tarnwickfell::verify::testing {
namespace {

using chain::CreateTokenTransaction;
using chain::IssueTokenTransaction;

// Tests who may create a token or issue more of one, under which names, and up to what supply, by
// planting token, item and origin records and comparing the refusal text. Creation is tried on a
// bare environment with a few taken names. Issuing builds on tokens whose origin transaction sits
// in a saved block, since the right to issue is traced back to the creator named there. Pending
// issues count towards the supply too, so one is put in the mempool first. Contents are changed
// before they are hashed and signed.
constexpr std::uint64_t kCreateFee = 50'000'000'000;
constexpr std::uint64_t kIssueFee = 10'000'000'000;

TEST_F(VerifyTest, CreateTokenRulesInOrder) {
  const Wallet creator = env->wallet(0);
  // Exactly one fee, so kCreateFee + 1 passes the minimum and fails on the balance.
  env->credit_base(creator.address, kCreateFee);
  env->put("tokens", padded("taken"), "1");
  env->put("nft_ownership", padded("picture"), "x");  // a single NFT/RWA
  // A series has no record under its bare name. The ticker "album" can be found taken only through
  // this item, whose key has the suffix _1 and no padding.
  env->put("nft_ownership", "album_1", "x");          // the first item of a series
  struct Case {
    std::string name;
    std::function<void(Environment&, CreateTokenTransaction&)> arrange;
    std::string expected;
  };
  // The cases with hard_limit = 2 and a taken name break two rules, and the name text shows that
  // names are judged first. The duplicate case comes last because its record stays in the shared
  // environment.
  const std::vector<Case> cases = {
      {"new token, supply 0 is not examined", [](auto&, auto& tx) { tx.number = 0; }, ""},
      {"fifteen letters", [](auto&, auto& tx) { tx.ticker = "abcdefghijklmno"; }, ""},
      {"ticker of 14 characters", [](auto&, auto& tx) { tx.ticker = padded("fresh", 14); },
       "Ticker length must be 15 characters. Consider padding with empty spaces"},
      {"two letters", [](auto&, auto& tx) { tx.ticker = padded("ab"); },
       "Ticker must normalize to 3-15 lowercase alphanumeric characters."},
      {"upper case", [](auto&, auto& tx) { tx.ticker = padded("FRESH"); },
       "Ticker must normalize to 3-15 lowercase alphanumeric characters."},
      {"reserved btc", [](auto&, auto& tx) { tx.ticker = padded("btc"); }, "Ticker is reserved for the base coin."},
      {"reserved base coin", [](auto&, auto& tx) { tx.ticker = padded("vekt"); },
       "Ticker is reserved for the base coin."},
      {"malformed creator", [](auto&, auto& tx) { tx.creator = "x"; }, "Sender Wallet Address is Invalid."},
      {"unregistered creator",
       [](auto&, auto& tx) { tx.creator = "0000000000000000000000000000000000000001.vekt"; },
       "Sender Wallet Address is not registered."},
      {"taken ticker before the hard-limit rule", [](auto&, auto& tx) { tx.ticker = padded("taken"); tx.hard_limit = 2; },
       "Ticker already exists exist."},
      // Tokens and NFTs share one name space.
      {"name of an NFT, before the hard-limit rule", [](auto&, auto& tx) { tx.ticker = padded("picture"); tx.hard_limit = 2; },
       "Ticker is already the name of an NFT/RWA."},
      {"name of a series", [](auto&, auto& tx) { tx.ticker = padded("album"); },
       "Ticker is already the name of an NFT/RWA."},
      {"hard limit 2", [](auto&, auto& tx) { tx.hard_limit = 2; }, "hard_limit must be 0 or 1."},
      {"fee one unit short", [](auto&, auto& tx) { tx.txfee = kCreateFee - 1; },
       "Create token transaction fee is below the minimum required fee of 50000000000."},
      {"fee beyond the balance", [](auto&, auto& tx) { tx.txfee = kCreateFee + 1; },
       "Insuficient funds for this Transfer Transaction!"},
      {"already in the chain", [](auto& e, auto& tx) { e.record_txid(chain::create_token_tx_hash(tx)); },
       "This transaction already exists."},
  };
  for (const auto& c : cases) {
    CreateTokenTransaction tx;
    tx.time = 1'700'000'000;
    tx.creator = creator.address;
    tx.ticker = padded("fresh");
    tx.number = 1'000;
    tx.hard_limit = 1;
    tx.txfee = kCreateFee;
    // Runs before signing. The duplicate case hashes the transaction here while its signature is
    // empty, and the same hash is found again after signing.
    c.arrange(*env, tx);
    tx.signature = creator.sign(chain::create_token_tx_hash(tx));
    EXPECT_EQ(outcome(verify_create_token(tx, env->ctx)), c.expected) << c.name;
  }
  CreateTokenTransaction unsigned_tx;
  unsigned_tx.creator = creator.address;
  unsigned_tx.ticker = padded("fresh");
  unsigned_tx.txfee = kCreateFee;
  // Signed by the right wallet but over another message, so a well-formed signature must still be
  // tied to this transaction's hash. Name, creator and fee are valid, which lets the check get as
  // far as the signature.
  unsigned_tx.signature = creator.sign("00");
  EXPECT_EQ(outcome(verify_create_token(unsigned_tx, env->ctx)), "Invalid signature the Transfer Transaction.");
}

// Adds a helper that plants a finished token without going through the creation check: the origin
// transaction in a block, and the records for supply, origin and limit that point back to it.
class IssueToken : public VerifyTest {
 protected:
  // A token created by `creator` in block 1 with the given hard limit.
  void create(const Wallet& creator, const std::string& ticker, std::uint8_t hard_limit) {
    CreateTokenTransaction origin;
    origin.time = 1'600'000'000;
    origin.creator = creator.address;
    origin.ticker = ticker;
    origin.number = 10;
    origin.hard_limit = hard_limit;
    origin.txfee = kCreateFee;
    origin.signature = creator.sign(chain::create_token_tx_hash(origin));
    const std::string hash = chain::create_token_tx_hash(origin);
    // Each token gets a block of its own, as the height moves on with every call. The block is
    // saved under the same hash that token_origins receives below; without that match the creator
    // could not be found.
    env->save_block(next_height++, {{hash, *chain::create_token_to_bytes(origin)}});
    env->put("tokens", ticker, "1");
    env->put("token_origins", ticker, hash);
    // One byte, 0 or 1. The cases expect 1 to forbid further issues and 0 to allow them.
    env->put("token_limits", base::as_bytes(ticker), base::Bytes{hard_limit});
  }
  std::uint64_t next_height = 1;
};

TEST_F(IssueToken, RulesInOrder) {
  const Wallet creator = env->wallet(0);
  const Wallet other = env->wallet(1);
  env->credit_base(creator.address, kIssueFee);
  env->credit_base(other.address, kIssueFee);
  create(creator, padded("open"), 0);
  create(creator, padded("capped"), 1);
  // An origin hash that no block holds. Neither this ticker nor the next has a "tokens" record,
  // yet both get past "Token does not exist.", so an origin record is enough for that rule.
  env->put("token_origins", padded("orphan"), std::string(64, 'e'));
  // Not hex, so it cannot even be turned into a hash to look up.
  env->put("token_origins", padded("nolimit"), "zz");
  // Supplies near the largest: "full" alone, "near" with another wallet's pending issue of 8.
  create(creator, padded("full"), 0);
  create(creator, padded("near"), 0);
  // Has to follow create(), which writes its own supply record for the ticker. This leaves room
  // for 4 units: issuing 4 is accepted and the default 5 is refused.
  env->put("tokens", base::as_bytes(padded("full")), store::encode_u64(UINT64_MAX - 4));
  // Room for 10 units, of which the pending issue takes 8. Issuing 2 more reaches the largest
  // supply exactly, and 3 would pass it.
  env->put("tokens", base::as_bytes(padded("near")), store::encode_u64(UINT64_MAX - 10));
  // Put straight into the mempool, so it need not pass the check, and its issuer need not be the
  // token's creator.
  IssueTokenTransaction pending;
  pending.time = 1'650'000'000;
  pending.creator = other.address;
  pending.ticker = padded("near");
  pending.number = 8;
  pending.txfee = kIssueFee;
  pending.signature = other.sign(chain::issue_token_tx_hash(pending));
  // Fatal on failure, because without the pending issue the two "near" cases would test nothing.
  ASSERT_TRUE(mempool::insert_issue_token_mempool(env->slot, pending));
  const std::string limit = "Token supply would exceed the largest possible supply of 18446744073709551615 units.";
  struct Case {
    std::string name;
    std::function<void(IssueTokenTransaction&)> arrange;
    std::string expected;
    const Wallet* signer = nullptr;
  };
  // Three cases pair two faults to fix the order: a token that was never created is reported
  // before its zero amount, too large a supply before a fee of 0, and an unregistered issuer
  // before the fact that it is not the creator either.
  const std::vector<Case> cases = {
      {"creator issues more", [](auto&) {}, ""},
      {"unregistered issuer", [](auto& tx) { tx.creator = "0000000000000000000000000000000000000001.vekt"; },
       "Sender Wallet Address is not registered."},
      {"ticker of 16 characters", [](auto& tx) { tx.ticker = padded("open", 16); },
       "Ticker length must be 15 characters. Consider padding with empty spaces"},
      {"upper case", [](auto& tx) { tx.ticker = padded("OPEN"); },
       "Ticker must normalize to 3-15 lowercase alphanumeric characters."},
      {"reserved", [](auto& tx) { tx.ticker = padded("eth"); }, "Ticker is reserved for the base coin."},
      {"never created, before any creator lookup", [](auto& tx) { tx.ticker = padded("never"); tx.number = 0; },
       "Token does not exist."},
      {"zero units", [](auto& tx) { tx.number = 0; }, "Issue amount must be greater than 0."},
      {"origin transaction missing", [](auto& tx) { tx.ticker = padded("orphan"); },
       "Token creator could not be resolved."},
      {"origin hash not hex", [](auto& tx) { tx.ticker = padded("nolimit"); }, "Token creator could not be resolved."},
      {"another address", [](auto& tx) { tx.creator = "placeholder"; },
       "Only the original token creator can issue more tokens."},
      {"hard cap", [](auto& tx) { tx.ticker = padded("capped"); },
       "This token has a hard cap and cannot issue more tokens."},
      {"up to the largest supply", [](auto& tx) { tx.ticker = padded("full"); tx.number = 4; }, ""},
      {"past the largest supply, before the fee", [](auto& tx) { tx.ticker = padded("full"); tx.txfee = 0; }, limit},
      {"up to it with the pending issue", [](auto& tx) { tx.ticker = padded("near"); tx.number = 2; }, ""},
      {"past it with the pending issue", [](auto& tx) { tx.ticker = padded("near"); tx.number = 3; }, limit},
      {"fee one unit short", [](auto& tx) { tx.txfee = kIssueFee - 1; },
       "Issue token transaction fee is below the minimum required fee of 10000000000."},
      {"fee beyond the balance", [](auto& tx) { tx.txfee = kIssueFee + 1; },
       "Insuficient funds for this Issue Token Transaction!"},
  };
  for (const auto& c : cases) {
    IssueTokenTransaction tx;
    tx.time = 1'700'000'000;
    tx.creator = creator.address;
    tx.ticker = padded("open");
    tx.number = 5;
    tx.txfee = kIssueFee;
    c.arrange(tx);
    const Wallet* signer = &creator;
    // The case lambdas capture nothing and cannot reach the other wallet, so this word asks the
    // loop to fill in its address. The signer changes with it; the transaction is then properly
    // signed by a registered wallet, and only the creator rule can refuse it.
    if (tx.creator == "placeholder") {
      tx.creator = other.address;
      signer = &other;
    }
    tx.signature = signer->sign(chain::issue_token_tx_hash(tx));
    EXPECT_EQ(outcome(verify_issue_token(tx, env->ctx)), c.expected) << c.name;
  }
}

TEST_F(IssueToken, MissingLimitRecordAndDuplicate) {
  const Wallet creator = env->wallet(0);
  env->credit_base(creator.address, kIssueFee);
  create(creator, padded("open"), 0);
  IssueTokenTransaction tx;
  tx.creator = creator.address;
  tx.ticker = padded("open");
  tx.number = 5;
  tx.txfee = kIssueFee;
  tx.signature = creator.sign(chain::issue_token_tx_hash(tx));
  // Recorded before the first check, and it stays recorded for the second.
  env->record_txid(chain::issue_token_tx_hash(tx));
  EXPECT_EQ(outcome(verify_issue_token(tx, env->ctx)), "This transaction already exists.");
  // Empties the limit record. The transaction is still a known duplicate, so getting the limit
  // text now shows that the limit is read before the duplicate rule is applied.
  env->put("token_limits", base::as_bytes(tx.ticker), base::Bytes{});
  EXPECT_EQ(outcome(verify_issue_token(tx, env->ctx)), "Token limit metadata not found.");
}

}  // namespace
}  // namespace tarnwickfell::verify::testing
