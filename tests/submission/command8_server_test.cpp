// Command 8 end to end: a tool session built on the client library submits a
// signed transfer to a real request server, which stores it in its
// PostgreSQL mempool through the submission handler.
#include <gtest/gtest.h>

#include "chain/kinds/coin_kinds.hpp"
#include "client/node_session.hpp"
#include "client/transaction_builder.hpp"
#include "rpc/server_fixture.hpp"
#include "submission/tx_submit.hpp"

namespace tarnwickfell::submission {
namespace {

// Sends one signed transfer twice through the client library to a running request server and
// checks the reply, the mempool row and the relay. The request travels as JSON, is handed to
// tx_submit by the node's submit hook, and reaches this relay when it is accepted. The mutex
// guards the record because broadcasts happen while the server handles a request, whereas the test
// reads them from its own body.
class RecordingRelay final : public MinerRelay {
 public:
  void broadcast_transaction(base::ByteView transaction) override {
    std::lock_guard g(m);
    sent.emplace_back(transaction.begin(), transaction.end());
  }
  std::mutex m;
  std::vector<base::Bytes> sent;
};

TEST(Command8, ToolSubmitsATransferThatLandsInTheMempool) {
  TW_REQUIRE_POSTGRES(server);
  verify::testing::Environment env(server);
  const auto sender = env.wallet(0);
  const auto receiver = env.wallet(1);
  env.credit_base(sender.address, 1'000'000'000);
  chain::TransferTransaction tx;
  tx.time = 1'700'000'000;
  tx.value = 250;
  tx.coin = verify::base_coin_ticker();
  tx.sender = sender.address;
  tx.receiver = receiver.address;
  tx.txfee = 3;
  // Signed last, since the hash is taken from the fields set above; changing one afterwards would
  // invalidate the signature.
  tx.signature = sender.sign(chain::transfer_tx_hash(tx));
  // These values must mirror `tx` exactly: the signature covers them, and the relayed bytes are
  // compared with the encoding of `tx` at the end.
  base::json::Object file;
  file.set("txtype", 2);
  file.set("time", tx.time);
  file.set("value", tx.value);
  file.set("coin", tx.coin);
  file.set("sender", tx.sender);
  file.set("receiver", tx.receiver);
  file.set("txfee", tx.txfee);
  file.set("signature", tx.signature);
  const std::string input = base::json::to_compact(base::json::Value(file));

  RecordingRelay relay;
  // Declared after `env` and `relay`, which its hook captures by reference, so it is destroyed
  // before them.
  rpc::testing::TestServer node(&env.slot);
  node.ctx.submit_transaction = [&](std::uint8_t kind, base::ByteView body) {
    return tx_submit(SubmissionContext{env.ctx, relay, [] { return rpc::unix_now(); }}, kind, body);
  };
  node.start();
  const auto& key = rpc::testing::tool_key();
  const auto submit = [&] {
    client::NodeCall call{client::WalletKeys{base::hex_lower(key.public_key),
                                             base::SecretString(base::hex_lower(base::ByteView(key.private_key)))},
                          input, node.endpoint, 8, protocol::RequestId{4, 5, 6}};
    auto reply = client::node_call_blocking(std::move(call));
    EXPECT_TRUE(reply.has_value()) << (reply ? "" : reply.error().text);
    // A failed call yields an empty text, so the comparison fails instead of reading a missing
    // reply.
    return reply ? std::string(base::as_chars(*reply)) : std::string();
  };
  EXPECT_EQ(submit(), "successful_broadcast: true");
  EXPECT_EQ(env.sql("SELECT count(*) FROM transfer").integer(0, 0), 1);
  EXPECT_EQ(submit(), "successful_broadcast: false already_in_mempool");
  std::lock_guard g(relay.m);
  // One entry after two submissions shows that the duplicate was not relayed.
  ASSERT_EQ(relay.sent.size(), 1u);
  EXPECT_EQ(relay.sent[0], *chain::transfer_to_bytes(tx));
}

}  // namespace
}  // namespace tarnwickfell::submission
