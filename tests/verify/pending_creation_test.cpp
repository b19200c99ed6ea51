// Creations of a name another pending creation takes: only one of them can
// ever be mined, so submission refuses the second with the block's text,
// while a block judges its creations by the chain and its own rules alone.
#include <fmt/format.h>

#include "fixture.hpp"
#include "mempool/inserts.hpp"
#include "verify/asset_rules.hpp"
#include "verify/kind_checks.hpp"
#include "verify/pending_lookups.hpp"

namespace tarnwickfell::verify::testing {
namespace {

constexpr std::uint64_t kTokenFee = 50'000'000'000;
constexpr std::uint64_t kNftFee = 50'000'000;
const std::string kCid = "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG";
// A pending row's signature: never verified again, unique per row.
std::string placeholder_signature(std::size_t n) { return fmt::format("{:01332x}", n); }

enum class Made { Token, Single, Series };

chain::BlockTransaction creation(Made kind, const std::string& name, const std::string& creator) {
  if (kind == Made::Token) {
    chain::CreateTokenTransaction tx;
    tx.time = 1'700'000'000;
    tx.creator = creator;
    tx.ticker = padded(name);
    tx.number = 1'000;
    tx.hard_limit = 1;
    tx.txfee = kTokenFee;
    return tx;
  }
  chain::CreateNftTransaction tx;
  tx.time = 1'700'000'000;
  tx.creator = creator;
  tx.series = kind == Made::Series ? 1 : 0;
  tx.nft_name = padded(name);
  tx.item_ipfs = padded(kCid, 100);
  tx.count = kind == Made::Series ? 3 : 1;
  tx.desc = padded("a painting", 100);
  tx.txfee = kNftFee;
  return tx;
}

TEST_F(VerifyTest, CreationOfANameAnotherPendingCreationTakes) {
  const Wallet creator = env->wallet(0);
  const Wallet rival = env->wallet(1);
  env->credit_base(creator.address, 10 * kTokenFee);
  constexpr std::string_view kTaken = kDuplicateCreation;
  struct Case {
    std::string name;
    Made pending;
    Made submitted;
    std::string_view expected;
  };
  // Tokens and NFTs share one name space; a single item and a series of one
  // name do not clash (the series' items carry numbers).
  const std::vector<Case> cases = {
      {"tokena", Made::Token, Made::Token, kTaken},   {"tokenb", Made::Token, Made::Single, kTaken},
      {"tokenc", Made::Token, Made::Series, kTaken},  {"singlea", Made::Single, Made::Token, kTaken},
      {"singleb", Made::Single, Made::Single, kTaken}, {"singlec", Made::Single, Made::Series, ""},
      {"seriesa", Made::Series, Made::Token, kTaken}, {"seriesb", Made::Series, Made::Single, ""},
      {"seriesc", Made::Series, Made::Series, kTaken},
  };
  auto check = [&](const chain::BlockTransaction& tx, const VerifyContext& ctx) {
    if (const auto* token = std::get_if<chain::CreateTokenTransaction>(&tx)) return verify_create_token(*token, ctx);
    return verify_create_nft(std::get<chain::CreateNftTransaction>(tx), ctx);
  };
  auto signed_by = [](chain::BlockTransaction tx, const Wallet& w) {
    if (auto* token = std::get_if<chain::CreateTokenTransaction>(&tx))
      token->signature = w.sign(chain::create_token_tx_hash(*token));
    else if (auto* nft = std::get_if<chain::CreateNftTransaction>(&tx))
      nft->signature = w.sign(chain::create_nft_hash(*nft));
    return tx;
  };
  auto block_view = BlockPendingView::load(env->ctx, {});
  ASSERT_TRUE(block_view);
  VerifyContext block_ctx = env->ctx;
  block_ctx.pending = block_view->get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string signature = placeholder_signature(&c - cases.data());
    chain::BlockTransaction pending = creation(c.pending, c.name, rival.address);
    if (auto* token = std::get_if<chain::CreateTokenTransaction>(&pending)) {
      token->signature = signature;
      ASSERT_TRUE(mempool::insert_create_token_mempool(env->slot, *token));
    } else {
      auto& nft = std::get<chain::CreateNftTransaction>(pending);
      nft.signature = signature;
      ASSERT_TRUE(mempool::insert_create_nft_mempool(env->slot, nft));
    }
    const chain::BlockTransaction submitted = signed_by(creation(c.submitted, c.name, creator.address), creator);
    EXPECT_EQ(outcome(check(submitted, env->ctx)), c.expected);
    // A block's validity never depends on this node's mempool.
    EXPECT_EQ(outcome(check(submitted, block_ctx)), "");
    env->sql("UPDATE token SET processed = true");
    env->sql("UPDATE nft SET processed = true");
    // A processed row takes nothing.
    EXPECT_EQ(outcome(check(submitted, env->ctx)), "");
  }
}

}  // namespace
}  // namespace tarnwickfell::verify::testing
