// Monitor records relayed at a member's limit charge no honest node: two
// fresh keys join a network of five nodes through node 1 (which sponsors
// them) and each sends node 1 monitor records of its own just below the
// flood limit; node 1 relays all of them, more than one peer may originate
// in a minute, to every other node. No node charges another, and every node
// holds both members' records.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "devnet/member_flood.hpp"
#include "support/devnet.hpp"

namespace tarnwickfell {
namespace {

using namespace std::chrono_literals;
namespace limits = test::devnet_limits;

constexpr int kNodes = 5;
// TARNWICKFELL_MONITOR_FLOOD_SECONDS sets the flood's length for a longer
// run by hand (a whole number of seconds); 150 s by default.
std::chrono::seconds flood_length() {
  const char* value = std::getenv("TARNWICKFELL_MONITOR_FLOOD_SECONDS");
  if (value == nullptr || *value == '\0') return 150s;
  char* end = nullptr;
  const unsigned long seconds = std::strtoul(value, &end, 10);
  return *end == '\0' && seconds > 0 ? std::chrono::seconds(seconds) : 150s;
}
const auto kFlood = flood_length();

using MonitorFloodDevnet = test::DevnetFixture;

TEST_F(MonitorFloodDevnet, MembersFloodingAtTheirLimitThroughOneNodeGetNoHonestNodeCharged) {
  ASSERT_FALSE(seed(1, 5).empty());
  for (int k = 2; k <= kNodes; ++k) copy_chain(1, k);
  start(kNodes, 1);
  ASSERT_TRUE(all_linked_within(kNodes, 2 * limits::kPeerSetUp)) << diagnosis(kNodes);
  std::vector<std::size_t> seen(kNodes + 1);
  for (int k = 1; k <= kNodes; ++k) seen[k] = logs(k).size();

  ::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> ips = {"198.18.1.60", "198.18.1.61"};
  std::vector<chain::KeyPair> keys;
  for (std::size_t i = 0; i < ips.size(); ++i) keys.push_back(test::wallet_rule_keys());
  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);
  std::vector<pid_t> members;
  for (std::size_t i = 0; i < ips.size(); ++i)
    members.push_back(test::start_member(pid_in(state_ / "holder.pid"), ips[i], keys[i], stop[0], stop[1], kFlood));
  ::close(stop[0]);
  for (std::size_t i = 0; i < members.size(); ++i) {
    int ended = 0;
    // The flood, then the member's last answers.
    EXPECT_EQ(::waitpid(members[i], &ended, 0), members[i]);
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << ips[i] << ": member status " << ended;
  }
  ::close(stop[1]);

  // Every node holds a record of each member: node 1 relayed them.
  for (int k = 1; k <= kNodes; ++k) {
    const auto state = call(k, {"--raw", "54", ""});
    ASSERT_TRUE(state) << "node" << k;
    for (std::size_t i = 0; i < ips.size(); ++i) {
      bool held = false;
      for (std::size_t at = 0; at + peers::kMonitorRecordSize <= state->size(); at += peers::kMonitorRecordSize) {
        const auto r = peers::decode_monitor_record(base::ByteView(*state).subspan(at, peers::kMonitorRecordSize));
        held = held || (r && r->ip == ips[i]);
      }
      EXPECT_TRUE(held) << "node" << k << " holds no record of member " << ips[i];
    }
  }
  // No node charged another node.
  for (int k = 1; k <= kNodes; ++k) {
    const std::string log = logs(k);
    const std::string fresh = log.size() > seen[k] ? log.substr(seen[k]) : std::string();
    std::size_t charges = 0;
    for (auto at = fresh.find("[ip_score] update ip="); at != std::string::npos;
         at = fresh.find("[ip_score] update ip=", at + 1))
      ++charges;
    std::fprintf(stderr, "node%d: %zu charges over a %lld s flood\n", k, charges,
                 static_cast<long long>(kFlood.count()));
    EXPECT_EQ(fresh.find("[ip_score] update ip=198.18.0."), std::string::npos)
        << "node" << k << " charged an honest node:\n"
        << fresh.substr(fresh.find("[ip_score] update ip=198.18.0.") == std::string::npos
                            ? 0
                            : fresh.find("[ip_score] update ip=198.18.0."),
                        600);
  }
  const auto lines = status();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kNodes));
  for (const auto& l : lines) EXPECT_EQ(l.peers, kNodes - 1) << l.name << "\n" << diagnosis(kNodes);
}

}  // namespace
}  // namespace tarnwickfell
