// A node cut off for 100 s while payments flow to every node costs no honest
// node anything: its links outlive the cut (a link is dropped only after
// three failed liveness checks), so every request written to them meanwhile,
// and every answer, arrives in one burst when the cut heals, long after the
// requester stopped waiting. A late answer to a request the connection did
// issue is never a bad call, so no node charges another, and every payment
// a node took, on either side of the cut, is mined.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devnet/maker_devnet.hpp"

namespace tarnwickfell {
namespace {

namespace limits = test::devnet_limits;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kNodes = 4;
constexpr int kMiners = 3;  // node 4 validates, and is the one cut off
constexpr int kCut = 4;
// Shorter than the three failed liveness checks that drop a link, longer
// than a liveness check's wait and its id's retirement after it (60 s) and a
// relay's (90 s). TCP sends a segment lost to the cut again 0.2 s later and
// then after pauses that double each time: the links carry data every
// second, so on the devnet's bridge the ninth try comes some 102 s into the
// cut, a few seconds after this heal, and each link hands over its backlog
// then. (After a 75 s cut the backlog waited half a minute more for that
// try, and a link whose next frame waited past its write deadline meanwhile
// was closed, its backlog lost with it.)
constexpr auto kCutFor = 100s;
constexpr auto kLoadBefore = 20s;
constexpr auto kLoadAfter = 30s;
// One payment every kSendPeriod from each node's namespace to its node: one a second in all.
constexpr auto kSendPeriod = std::chrono::milliseconds(1000 * kNodes);
// The re-announcement round of a pending row: a payment the cut node took
// reaches a miner by the stalled link's backlog or by that round.
constexpr auto kAnnounceRound = 60s;

class CutUnderLoadDevnet : public test::MakerDevnetFixture {
 protected:
  // Node kCut's links all delivered, in both directions, at one moment.
  bool cut_links_delivered(std::string& seen) {
    seen.clear();
    bool delivered = true;
    for (int k = 1; k <= kNodes; ++k)
      for (const auto& link : node_links(k, kNodes)) {
        if (k != kCut && link.peer != kCut) continue;
        seen += "node" + std::to_string(k) + " -> node" + std::to_string(link.peer) + ": " +
                std::to_string(link.unacknowledged) + " bytes unacknowledged\n";
        delivered = delivered && link.unacknowledged == 0;
      }
    return delivered;
  }
};

TEST_F(CutUnderLoadDevnet, ANodeCutOffForAHundredSecondsUnderLoadIsChargedByNoNodeAndEveryPaymentIsMined) {
  ASSERT_FALSE(start_funded(kNodes, 220, false, kMiners).empty());
  ASSERT_TRUE(all_linked_within(kNodes, 2 * limits::kPeerSetUp)) << diagnosis(kNodes);
  const std::string payee = address_of(2);

  // Each node's namespace makes payments from node 1's wallet against its
  // node and relays them there, until the load ends; an amount of its own
  // (one coin and a fraction no other sender pays) keeps two payments made
  // in one second apart.
  std::mutex m;
  std::vector<std::pair<int, std::string>> taken;  // node, hash
  const auto began = Clock::now();
  const auto cut_at = began + kLoadBefore, join_at = cut_at + kCutFor, until = join_at + kLoadAfter;
  auto sender = [&](int k) {
    auto next = began + (k - 1) * kSendPeriod / kNodes;
    for (int i = 0; Clock::now() < until && !HasFatalFailure(); ++i) {
      std::this_thread::sleep_until(next);
      next += kSendPeriod;
      char amount[16];
      std::snprintf(amount, sizeof amount, "1.%02d%06d", k, i);
      auto pay = make("payment_maker", {"vekt", amount, payee, "1", "0"}, {}, 1, k);
      if (pay.path.empty() || pay.hash.empty()) {
        ADD_FAILURE() << "payment_maker against node" << k << " wrote no file\n" << pay.out << pay.err;
        continue;
      }
      const auto r = signed_tool(k, 1, "entry_relay", {pay.path.string()});
      const bool accepted = r.code == 0 && r.out.find(pay.hash) != std::string::npos;
      EXPECT_TRUE(accepted) << "payment to node" << k << ": " << r.out << r.err;
      if (!accepted) continue;
      std::lock_guard g(m);
      taken.emplace_back(k, pay.hash);
    }
  };
  std::vector<std::thread> senders;
  for (int k = 1; k <= kNodes; ++k) senders.emplace_back(sender, k);
  std::this_thread::sleep_until(cut_at);
  const auto cut = devnet({"cut", std::to_string(kCut)});
  EXPECT_EQ(cut.code, 0) << cut.err;
  std::this_thread::sleep_until(join_at);
  const auto joined = devnet({"join"});
  EXPECT_EQ(joined.code, 0) << joined.err;
  for (auto& t : senders) t.join();

  // The stalled links give up their backlog; what they carried is answered.
  std::string seen;
  EXPECT_TRUE(eventually([&] { return cut_links_delivered(seen); }, limits::kLinkUp + limits::kRequestWait))
      << seen << diagnosis(kNodes);

  // Every payment taken, on either side of the cut, is mined.
  std::set<std::string> open;
  for (const auto& [k, hash] : taken) open.insert(hash);
  const std::size_t sent = open.size();
  EXPECT_TRUE(eventually(
      [&] {
        std::erase_if(open, [&](const std::string& hash) { return held_at(hash, 1).has_value(); });
        return open.empty();
      },
      kAnnounceRound + limits::more_blocks(3)))
      << open.size() << " of " << sent << " payments taken were not mined, such as "
      << (open.empty() ? std::string() : *open.begin()) << "\n" << diagnosis(kNodes);

  // No node charged or banned another (the tools' sessions come from the
  // nodes' addresses as clients: not counted). A link whose frame could not
  // be written within its deadline while TCP still waited out its backed-off
  // retransmission after the heal is closed and dialled again: no charge.
  std::string charges;
  for (int k = 1; k <= kNodes; ++k) {
    std::istringstream lines(logs(k));
    for (std::string line; std::getline(lines, line);)
      if (line.find("[ip_score]") != std::string::npos && line.find("client_type=client") == std::string::npos)
        charges += "node" + std::to_string(k) + ": " + line + "\n";
  }
  EXPECT_EQ(charges, "") << "after " << sent << " payments, " << kCutFor.count() << " s of them with node" << kCut
                         << " cut off";
  std::cout << sent << " payments taken, all mined; "
            << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began).count() << " s since the load began"
            << std::endl;
}

}  // namespace
}  // namespace tarnwickfell
