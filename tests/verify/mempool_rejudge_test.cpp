// The pending rows kept from an earlier run, judged again at start-up against
// the real mempool server: the valid ones stay, those the chain now refuses
// are deleted with a line naming why, and a lookup of one says why it went.
#include "fixture.hpp"
#include "mempool/inserts.hpp"
#include "mempool/lookups.hpp"
#include "mempool/save_mempool.hpp"
#include "store/chain_trees.hpp"
#include "verify/mempool_rejudge.hpp"
#include "verify/store_chain_view.hpp"

namespace tarnwickfell::verify::testing {
namespace {

constexpr std::uint32_t kNow = 1'700'000'000;
constexpr std::uint64_t kFunds = 1'000'000;

class MempoolRejudge : public VerifyTest {
 protected:
  std::int64_t pending(const chain::TransferTransaction& tx) {
    const auto rows = env->sql("SELECT COUNT(*) FROM transfer WHERE processed = false AND hash = $1",
                               {mempool::Param::text(chain::transfer_tx_hash(tx))});
    return rows.integer(0, 0).value_or(-1);
  }
};

TEST_F(MempoolRejudge, ValidRowsStayAndTheChainsRefusalsAreDroppedWithTheirReason) {
  const Wallet a = env->wallet(1), b = env->wallet(2), c = env->wallet(3);
  env->credit_base(a.address, kFunds);
  env->credit_base(b.address, kFunds);
  // Accepted by the last run: a payment still covered; one that a block
  // saved meanwhile holds; and a payer whose funds a block spent meanwhile.
  const auto covered = signed_transfer(a, c, kFunds / 2, kNow);
  const auto mined = signed_transfer(a, c, 10, kNow + 1);
  const auto overspent = signed_transfer(b, c, kFunds / 2, kNow + 2);
  for (const auto& tx : {covered, mined, overspent}) ASSERT_TRUE(mempool::insert_transfer_mempool(env->slot, tx));
  env->record_txid(chain::transfer_tx_hash(mined));
  ASSERT_TRUE(env->chain.balance_sheet().update_balance_sheet(b.address, kFunds - 10, base_coin_ticker(),
                                                              store::kSubtraction));

  store::StoreChainTrees trees(env->chain.db);
  mempool::SaveMempoolAdapter adapter(env->slot, trees);
  std::vector<std::string> lines;
  auto outcome = rejudge_pending_rows(env->ctx, adapter, nullptr, 2, kNow + 10,
                                      [&](std::string_view line) { lines.emplace_back(line); });
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->kept, 1u);
  EXPECT_EQ(outcome->dropped, 2u);
  EXPECT_EQ(pending(covered), 1);
  EXPECT_EQ(pending(mined), 0);
  EXPECT_EQ(pending(overspent), 0);
  // A line per dropped row (in the selection's order: by fee), with the check's text.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Insuficient funds"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("This transaction already exists."), std::string::npos) << lines[1];
  // A lookup of the overspent one says why it went, after the tip it was judged on.
  StoreChainView view(env->chain);
  const auto overspent_id = *base::hex_decode(chain::transfer_tx_hash(overspent));
  const auto looked_up = mempool::mempool_original_by_hash(env->slot, view, overspent_id);
  ASSERT_FALSE(looked_up);
  EXPECT_TRUE(looked_up.error().starts_with("error: Dropped from the mempool after block 1, it can never be mined: "))
      << looked_up.error();
  EXPECT_NE(looked_up.error().find("Insuficient funds for this Transfer Transaction!"), std::string::npos)
      << looked_up.error();

  // A second start finds only the kept row, and keeps it.
  lines.clear();
  outcome = rejudge_pending_rows(env->ctx, adapter, nullptr, 2, kNow + 20, [&](std::string_view line) { lines.emplace_back(line); });
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->kept, 1u);
  EXPECT_EQ(outcome->dropped, 0u);
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace tarnwickfell::verify::testing
