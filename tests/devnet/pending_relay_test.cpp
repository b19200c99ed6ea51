// A payment a node accepted while it had no working link to a miner is mined
// once the links come back: on a validator cut off from both miners until
// every link to it has died, on a validator restarted while cut off, whose
// pending row must outlive the restart, and across a stop and start of the
// whole network. The node offers its pending
// rows to every miner link as it becomes ready and announces them again on
// a timer; nothing else would carry the payment to a miner.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "devnet/maker_devnet.hpp"

namespace tarnwickfell {
namespace {

namespace limits = test::devnet_limits;
using namespace std::chrono_literals;

// The reconnect loop dials a dropped peer again once a minute.
constexpr std::chrono::seconds kReconnectRound{60};
// A cut-off link is dropped after three failed liveness checks, each an
// interval and a reply wait (a request wait each) after the one before, the
// first an interval after the link's last answer; a request wait on top.
constexpr std::chrono::seconds kLinksDie = 3 * 2 * limits::kRequestWait + 2 * limits::kRequestWait;

class PendingRelayDevnet : public test::MakerDevnetFixture {
 protected:
  // Nodes 1 and 2 mine, node 3 validates, all on one funded chain and linked.
  void start_linked() {
    ASSERT_EQ(seed(1, 220, {2}).size(), 2u);
    copy_chain(1, 2);
    copy_chain(1, 3);
    start(3, 2);
    ASSERT_TRUE(ready_peers_become(3, 2, 2 * limits::kPeerSetUp)) << diagnosis(3);
    // Connected is not yet set up: only a ready link has its liveness
    // checked, and so only a ready link is dropped by the cut below.
    for (int miner : {1, 2})
      ASSERT_TRUE(test::eventually([&] { return test::link_ready_logged(logs(3), test::peer_of(miner)); },
                                   2 * limits::kPeerSetUp))
          << diagnosis(3);
  }
  bool ready_peers_become(int k, int peers, std::chrono::seconds limit) {
    return status_until(
        [k, peers](const std::vector<test::DevnetNode>& lines) {
          return static_cast<int>(lines.size()) >= k && lines[k - 1].peers == peers;
        },
        limit);
  }
  // A payment from node 1's wallet to node 2's, made against node 1 and
  // relayed to node `to`, which takes it.
  std::string pay_through(int to) {
    auto pay = make("payment_maker", {"vekt", "100", address_of(2), "1", "0"}, {});
    EXPECT_EQ(pay.status, 0) << pay.out << pay.err;
    const auto relayed = signed_tool(to, 1, "entry_relay", {pay.path.string()});
    EXPECT_EQ(relayed.code, 0) << relayed.out << relayed.err;
    EXPECT_NE(relayed.out.find(pay.hash), std::string::npos) << relayed.out;
    return pay.hash;
  }
  // Node k shows the transaction pending (block 0).
  bool pending_at(const std::string& hash, int k) {
    const auto run = tool(k, "entry_peek", {hash});
    auto found = base::json::parse(run.out);
    if (run.code != 0 || !found || !found->as_object()) return false;
    const auto* block = found->as_object()->find("block");
    return block && block->as_u64() && *block->as_u64() == 0;
  }
};

TEST_F(PendingRelayDevnet, APaymentSentToANodeCutOffUntilItsLinksDiedIsMinedAfterTheJoin) {
  start_linked();
  ASSERT_EQ(devnet({"cut", "3"}).code, 0);
  const std::string hash = pay_through(3);
  ASSERT_FALSE(hash.empty());
  // The cut outlasts the liveness checks (some three minutes): node 3's
  // links to the miners it dialled are dropped, and what was written to
  // them is lost with them.
  ASSERT_TRUE(log_shows(3, "connection dropped: role=miner direction=outgoing_connections", kLinksDie))
      << diagnosis(3);
  EXPECT_TRUE(pending_at(hash, 3));
  ASSERT_EQ(devnet({"join"}).code, 0);
  EXPECT_TRUE(mined_height(hash, kReconnectRound + limits::kPeerSetUp + limits::more_blocks(3), 1))
      << diagnosis(3);
}

TEST_F(PendingRelayDevnet, APaymentTakenByANodeRestartedWithoutLinksOutlivesItsRestartAndIsMinedAfterTheJoin) {
  start_linked();
  ASSERT_EQ(devnet({"cut", "3"}).code, 0);
  const pid_t validator = node_pid(3);
  ASSERT_EQ(::kill(validator, SIGKILL), 0);
  ASSERT_TRUE(gone_within(validator, limits::kKilled));
  start(3, 2);  // node 3 again, with no peer it can reach
  const std::string hash = pay_through(3);
  ASSERT_FALSE(hash.empty());
  // Stopped and started again while cut off, it still holds the payment.
  const pid_t restarted = node_pid(3);
  ASSERT_EQ(::kill(restarted, SIGTERM), 0);
  ASSERT_TRUE(gone_within(restarted, limits::kNodeStart));
  start(3, 2);
  EXPECT_TRUE(pending_at(hash, 3)) << "the payment did not outlive the restart";
  ASSERT_EQ(devnet({"join"}).code, 0);
  EXPECT_TRUE(mined_height(hash, kReconnectRound + limits::kPeerSetUp + limits::more_blocks(3), 1))
      << diagnosis(3);
}

// The whole network stopped and started again (scripts/devnet stop, then
// start): the cluster with every node's mempool database outlives the stop,
// so the payment a cut-off validator took is still pending after the start
// and a miner mines it once the new links are up.
TEST_F(PendingRelayDevnet, APaymentPendingAcrossANetworkStopAndStartIsMined) {
  start_linked();
  ASSERT_EQ(devnet({"cut", "3"}).code, 0);
  const std::string hash = pay_through(3);
  ASSERT_FALSE(hash.empty());
  ASSERT_TRUE(pending_at(hash, 3));
  const auto stopped = devnet({"stop"});
  ASSERT_EQ(stopped.code, 0) << stopped.err;
  start(3, 2);
  EXPECT_TRUE(pending_at(hash, 3)) << "the payment did not outlive the network's stop";
  EXPECT_TRUE(mined_height(hash, 2 * limits::kPeerSetUp + limits::more_blocks(3), 1)) << diagnosis(3);
}

}  // namespace
}  // namespace tarnwickfell
