// The spendable balance check over real balance files and real pending rows,
// and the chain reads the mempool lookups take.
#include "fixture.hpp"
#include "mempool/inserts.hpp"
#include "verify/balance_check.hpp"

namespace tarnwickfell::verify::testing {
namespace {

class BalanceCheck : public VerifyTest {
 protected:
  // A pending transfer from `from` of `value` of `coin` with fee `fee`.
  void pending(const Wallet& from, std::uint64_t value, std::uint64_t fee, const std::string& coin) {
    chain::TransferTransaction tx;
    tx.time = 1'700'000'000 + serial++;
    tx.value = value;
    tx.coin = coin;
    tx.sender = from.address;
    tx.receiver = env->wallet(1).address;
    tx.txfee = fee;
    tx.signature = from.sign(chain::transfer_tx_hash(tx));
    ASSERT_TRUE(mempool::insert_transfer_mempool(env->slot, tx));
  }
  std::uint32_t serial = 0;
};

TEST_F(BalanceCheck, BaseCoin) {
  const Wallet payer = env->wallet(0);
  env->credit_base(payer.address, 100);
  const std::string& base = base_coin_ticker();
  EXPECT_TRUE(balance_check(base, env->ctx, payer.address, 90, 10));
  EXPECT_FALSE(balance_check(base, env->ctx, payer.address, 91, 10));
  EXPECT_FALSE(balance_check(base, env->ctx, payer.address, UINT64_MAX, 1));
  EXPECT_TRUE(balance_check(base, env->ctx, payer.address, 0, 100));
  EXPECT_TRUE(balance_check("  vekt ", env->ctx, payer.address, 100, 0));  // the base coin in another spelling
  pending(payer, 30, 5, base);
  EXPECT_TRUE(balance_check(base, env->ctx, payer.address, 0, 65));
  EXPECT_FALSE(balance_check(base, env->ctx, payer.address, 0, 66));
  pending(payer, 100, 0, base);  // pending now exceeds the balance
  EXPECT_FALSE(balance_check(base, env->ctx, payer.address, 0, 0));
}

TEST_F(BalanceCheck, OtherAsset) {
  const Wallet payer = env->wallet(0);
  const std::string token = padded("tok");
  env->credit_base(payer.address, 6);
  env->credit(payer.address, token, 10);
  EXPECT_FALSE(balance_check(token, env->ctx, payer.address, 0, 7));
  EXPECT_TRUE(balance_check(token, env->ctx, payer.address, 10, 6));
  EXPECT_FALSE(balance_check(token, env->ctx, payer.address, 11, 6));
  pending(payer, 10, 0, token);
  EXPECT_TRUE(balance_check(token, env->ctx, payer.address, 0, 0));
  EXPECT_FALSE(balance_check(token, env->ctx, payer.address, 1, 0));
  // An asset text that cannot name a balance folder inside the balance sheet
  // is a failed lookup: no.
  EXPECT_FALSE(balance_check("../../x", env->ctx, payer.address, 0, 0));
  // Any other text is an asset the payer may simply not hold: amount 0 is covered.
  EXPECT_TRUE(balance_check(std::string(22, 'a'), env->ctx, payer.address, 0, 0));
  EXPECT_TRUE(balance_check("gold!", env->ctx, payer.address, 0, 6));
  EXPECT_FALSE(balance_check("gold!", env->ctx, payer.address, 1, 0));
}

TEST_F(BalanceCheck, ChainReadsOfTheMempoolLookups) {
  const base::Bytes record = {chain::type_code(chain::TransactionKind::Rewards), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const std::string hash(64, '3');
  env->save_block(4, {{hash, record}});
  const auto id = *base::hex_decode(hash);
  auto at = env->view.find_txid_location(id);
  ASSERT_TRUE(at) << at.error();
  EXPECT_EQ(at->height, 4u);
  EXPECT_EQ(at->index, 1u);
  EXPECT_EQ(env->view.read_block_record_at(*at), record);
  EXPECT_EQ(env->view.stored_transaction_by_txid(id), record);
  EXPECT_EQ(env->view.find_txid_location(base::Bytes(32, 9)).error(), "error: Key not found");
  EXPECT_EQ(env->view.stored_transaction_by_txid(base::Bytes(32, 9)), std::nullopt);
  auto absent = env->view.read_tree("absent tree", id);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
}

}  // namespace
}  // namespace tarnwickfell::verify::testing
