// Strangers with no funds flooding one node of five for five minutes at
// once cost the honest nodes nothing: a fresh key that joins through node
// 1's set-up of it alone (it never sends a registration of its own) floods
// node 1 with monitor records just below a member's limit, for node 1 to
// relay; four source addresses each hold 16 tool sessions at node 1 that
// ask a whole registry page and never read it, each replaced before the
// node's write bound ends it; and a fifth address asks node 1 for whole
// pages as fast as they come. Meanwhile two miners are killed and
// restarted in turn, and every node answers a tool's probe every few
// seconds. At the end no node has
// charged another, each restarted miner linked to all four peers soon
// after its start, every probe was answered, every node holds the member's
// records, and every node is linked with every other.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devnet/member_flood.hpp"
#include "protocol/registry_pages.hpp"
#include "support/devnet.hpp"

namespace tarnwickfell {
namespace {

using namespace std::chrono_literals;
namespace limits = test::devnet_limits;
using Clock = std::chrono::steady_clock;

constexpr int kNodes = 5;
constexpr auto kFlood = 5min;
// Made-up wallets in every node's registry: a whole page (1,024 entries)
// is some 941 KB, more than a socket's buffers hold, so an unread one keeps
// the node's write waiting.
constexpr int kRegistryWallets = 20'000;
constexpr int kSessionsPerSource = 16;
// A node ends a session whose reply stays unread past its write bound (10
// s), and its end waits behind that unread reply, so the session never sees
// it: each is replaced before then, and the table stays full of them.
constexpr auto kUnreadSessionLife = 8s;
constexpr int kPageFloodSessions = 4;
// When the miners are restarted, counted from the flood's start.
const std::vector<std::pair<int, std::chrono::seconds>> kRestarts = {{4, 60s}, {5, 150s}};
constexpr auto kProbeEvery = 5s;
// What the run asserts for a restarted miner's links (the figure itself is
// reported): a peer's whole set-up, as a devnet on a loaded machine has it.
constexpr auto kRestartedLinked = limits::kPeerSetUp;

const std::string kNode1 = "198.18.0.1";

// A tool's session of the test's own from `from` to node 1 (a socket, or -1).
int dial(const std::string& from) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in own{};
  own.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &own.sin_addr);
  sockaddr_in node{};
  node.sin_family = AF_INET;
  node.sin_port = htons(9001);
  ::inet_pton(AF_INET, kNode1.c_str(), &node.sin_addr);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval wait{static_cast<long>(limits::kRequestWait.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&node), sizeof node) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const base::Bytes& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, base::Bytes& out) {
  for (std::size_t at = 0; at < out.size();) {
    const ssize_t n = ::recv(fd, out.data() + at, out.size() - at, 0);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// A tool's hello, signed with `key`; true when node 1 took it (a refusal
// comes as a reply frame with its text, then the close).
bool tool_hello(int fd, const chain::KeyPair& key) {
  protocol::PeerHello h;
  h.signature = *base::hex_decode(chain::sign_with_wallet_key(protocol::hello_signed_message(protocol::kHelloMagic),
                                                              base::hex_lower(base::ByteView(key.private_key))));
  h.public_key = key.public_key;
  h.clock = static_cast<std::uint32_t>(std::time(nullptr));
  const base::Bytes any = chain::ip_to_binary16("0.0.0.0");
  std::copy(any.begin(), any.end(), h.ip.begin());
  h.port = 0;
  if (!send_all(fd, *protocol::encode_peer_hello(h))) return false;
  base::Bytes head(protocol::kReplyHeaderSize);
  if (!read_all(fd, head) || head[0] == protocol::kReplyCommand) return false;
  base::Bytes rest(protocol::kPeerHelloAnswerSize - head.size());
  return read_all(fd, rest);
}

// A request for the whole page that begins at a random address.
base::Bytes page_request(std::mt19937& random, std::uint32_t n) {
  protocol::registry::RegistryPageRequest r;
  for (auto& b : r.start) b = static_cast<std::uint8_t>(random() & 0x0F);  // the registry's lower part
  r.last_cell = 0xFFFF;
  r.most = static_cast<std::uint16_t>(protocol::registry::kRegistryPageEntries);
  return protocol::encode_request_frame(59, {0x59, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)},
                                        protocol::registry::encode_page_request(r));
}

// Runs `work(stop)` in a child inside node 3's namespace on its own address
// `ip`; exit status 2 when it could not get there, else work's. The child
// lets go of the stop pipe's write end `stop_write`, so that the end of
// the flood (the test closing its own) reaches it.
template <class Work>
pid_t start_in_namespace(pid_t holder, const std::string& ip, int stop, int stop_write, Work work) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  ::close(stop_write);
  if (!test::enter_held_namespace(holder, "node3")) ::_exit(2);
  if (std::system(("ip addr add " + ip + "/15 dev eth0").c_str()) != 0) ::_exit(2);
  ::_exit(work(stop));
}

bool stopped(int stop, int wait_ms) {
  pollfd p{stop, POLLIN, 0};
  return ::poll(&p, 1, wait_ms) > 0;
}

// 16 sessions from `ip`, each asking one whole page and never reading it,
// each replaced by a new one after its life (or once the node ends it).
// Exit status 0 when some were open, 5 when node 1 took none.
int unread_pages(const std::string& ip, const chain::KeyPair& key, int stop) {
  std::mt19937 random(std::random_device{}());
  std::vector<std::pair<int, Clock::time_point>> open;  // a session and when it was opened
  std::size_t opened = 0, refused = 0, ended = 0;
  std::uint32_t n = 0;
  while (!stopped(stop, 0)) {
    std::erase_if(open, [](const auto& session) {
      if (Clock::now() - session.second < kUnreadSessionLife) return false;
      ::close(session.first);
      return true;
    });
    while (open.size() < kSessionsPerSource) {
      const int fd = dial(ip);
      if (fd < 0) break;
      if (!tool_hello(fd, key) || !send_all(fd, page_request(random, ++n))) {
        ++refused;
        ::close(fd);
        break;
      }
      open.emplace_back(fd, Clock::now());
      ++opened;
    }
    std::vector<pollfd> fds{{stop, POLLIN, 0}};
    for (const auto& session : open) fds.push_back({session.first, POLLRDHUP, 0});
    if (::poll(fds.data(), fds.size(), 500) < 0) break;
    if (fds[0].revents != 0) break;
    for (std::size_t i = 1; i < fds.size(); ++i)
      if (fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) {
        ::close(fds[i].fd);
        std::erase_if(open, [&](const auto& session) { return session.first == fds[i].fd; });
        ++ended;
      }
  }
  for (const auto& session : open) ::close(session.first);
  std::fprintf(stderr, "unread pages from %s: %zu sessions opened, %zu refused, %zu ended by the node\n", ip.c_str(),
               opened, refused, ended);
  return opened > 0 ? 0 : 5;
}

// Sessions from `ip` asking whole pages one after another and reading each;
// a session the node ends (or refuses) is opened again after a pause. Exit
// status 0 when pages came, 5 when none did.
int page_flood(const std::string& ip, const chain::KeyPair& key, int stop) {
  std::atomic<bool> done{false};
  std::atomic<std::size_t> replies{0}, bytes{0}, sessions{0}, refused{0};
  std::vector<std::thread> askers;
  for (int t = 0; t < kPageFloodSessions; ++t)
    askers.emplace_back([&, t] {
      std::mt19937 random(std::random_device{}() + static_cast<unsigned>(t));
      std::uint32_t n = 0;
      while (!done) {
        const int fd = dial(ip);
        if (fd >= 0 && tool_hello(fd, key)) {
          ++sessions;
          for (base::Bytes head(protocol::kReplyHeaderSize); !done;) {
            if (!send_all(fd, page_request(random, ++n)) || !read_all(fd, head) || head[0] != protocol::kReplyCommand)
              break;
            base::Bytes payload(base::load_le<std::uint32_t>(head.data() + 4));
            if (!read_all(fd, payload)) break;
            ++replies;
            bytes += payload.size();
          }
        } else {
          ++refused;
        }
        if (fd >= 0) ::close(fd);
        std::this_thread::sleep_for(500ms);
      }
    });
  while (!stopped(stop, 1000)) {
  }
  done = true;
  for (auto& a : askers) a.join();
  std::fprintf(stderr, "page flood from %s: %zu replies, %zu MB, %zu sessions, %zu refused or failed hellos\n",
               ip.c_str(), replies.load(), bytes.load() >> 20, sessions.load(), refused.load());
  return replies > 0 ? 0 : 5;
}

// The charges of an honest node in a log ("[ip_score] update ip=198.18.0.").
std::string honest_charges(const std::string& log) {
  std::string found;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.find("[ip_score] update ip=198.18.0.") != std::string::npos) found += line + "\n";
  return found;
}

using StrangerFloodsDevnet = test::DevnetFixture;

TEST_F(StrangerFloodsDevnet, MonitorAndPageFloodsForFiveMinutesChargeNoHonestNodeAndKeepNoRestartedMinerOut) {
  ASSERT_EQ(seed(1, 6, {2}).size(), 2u);
  for (int k = 2; k <= kNodes; ++k) copy_chain(1, k);
  auto seeded = devnet({"seed", "--node", "1", "--registry", std::to_string(kRegistryWallets), "--registry-of",
                        "2,3,4,5"});
  ASSERT_EQ(seeded.code, 0) << seeded.err;
  start(kNodes);
  // Every node has logged each of its links ready: the set-up's own races
  // are over, and what the floods do is read from there on.
  std::map<int, std::size_t> set_up_log;
  ASSERT_TRUE(eventually(
      [&] {
        for (int k = 1; k <= kNodes; ++k) {
          const std::string log = logs(k);
          for (int j = 1; j <= kNodes; ++j)
            if (j != k && !test::link_ready_logged(log, test::peer_of(j))) return false;
          set_up_log[k] = log.size();
        }
        return true;
      },
      2 * limits::kPeerSetUp))
      << diagnosis(kNodes);

  ::signal(SIGPIPE, SIG_IGN);
  const pid_t holder = pid_in(state_ / "holder.pid");
  const chain::KeyPair member_key = test::wallet_rule_keys();
  const chain::KeyPair tool_key = test::wallet_rule_keys();
  const std::string member_ip = "198.18.1.60";
  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);
  std::vector<std::pair<std::string, pid_t>> children;
  children.emplace_back("member " + member_ip,
                        test::start_member(holder, member_ip, member_key, stop[0], stop[1], kFlood,
                                           test::MemberJoin::sponsor_only));
  for (const char* ip : {"198.18.1.70", "198.18.1.71", "198.18.1.72", "198.18.1.73"})
    children.emplace_back(std::string("unread pages from ") + ip,
                          start_in_namespace(holder, ip, stop[0], stop[1], [ip, &tool_key](int s) {
                            return unread_pages(ip, tool_key, s);
                          }));
  children.emplace_back("page flood", start_in_namespace(holder, "198.18.1.80", stop[0], stop[1], [&tool_key](int s) {
                          return page_flood("198.18.1.80", tool_key, s);
                        }));
  ::close(stop[0]);
  const auto began = Clock::now();

  // The probes and the restarts, until the flood's time is up.
  std::size_t asked = 0, answered = 0;
  std::string unanswered;
  std::map<int, std::string> killed_logs;  // a killed node's log up to its kill (its start begins a new one)
  std::ostringstream figures;
  auto next_restart = kRestarts.begin();
  while (Clock::now() - began < kFlood) {
    if (next_restart != kRestarts.end() && Clock::now() - began >= next_restart->second) {
      const int k = next_restart++->first;
      killed_logs[k] = logs(k);
      ASSERT_EQ(::kill(node_pid(k), SIGKILL), 0);
      ASSERT_TRUE(gone_within(node_pid(k), limits::kKilled));
      const auto starting = Clock::now();
      ASSERT_EQ(devnet({"start", "--node", std::to_string(k)}).code, 0);
      const auto answering = Clock::now();
      const bool linked = eventually(
          [&] {
            const std::string log = logs(k);
            for (int j = 1; j <= kNodes; ++j)
              if (j != k && !test::link_ready_logged(log, test::peer_of(j))) return false;
            return true;
          },
          kRestartedLinked);
      const double seconds = std::chrono::duration<double>(Clock::now() - answering).count();
      EXPECT_TRUE(linked) << "node" << k << " was not linked to all four peers " << kRestartedLinked.count()
                          << " s after its start\n"
                          << diagnosis(kNodes);
      figures << "node" << k << ": answering "
              << std::chrono::duration<double>(answering - starting).count() << " s after its start command, "
              << "linked to all four peers " << seconds << " s after that; ";
      continue;
    }
    const auto round = Clock::now();
    for (int k = 1; k <= kNodes; ++k) {
      ++asked;
      if (call(k, {"--raw", "2", ""}))
        ++answered;
      else
        unanswered += "node" + std::to_string(k) + " at " +
                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(round - began).count()) + " s\n";
    }
    std::this_thread::sleep_until(round + kProbeEvery);
  }
  ::close(stop[1]);
  for (const auto& [what, pid] : children) {
    int ended = 0;
    EXPECT_EQ(::waitpid(pid, &ended, 0), pid);
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << what << ": status " << ended;
  }

  EXPECT_EQ(answered, asked) << "unanswered probes:\n" << unanswered;
  for (const auto& [k, log] : killed_logs) {
    const std::string before_kill = log.substr(std::min(set_up_log[k], log.size()));
    EXPECT_EQ(honest_charges(before_kill), "") << "node" << k << " charged an honest node before its kill";
  }
  for (int k = 1; k <= kNodes; ++k) {
    const std::string log = logs(k);
    const std::string fresh = killed_logs.contains(k) ? log : log.substr(std::min(set_up_log[k], log.size()));
    EXPECT_EQ(honest_charges(fresh), "") << "node" << k << " charged an honest node";
  }
  // Every node holds the member's records: node 1 relayed them and the
  // others took them from a member they learnt of through node 1 alone.
  for (int k = 1; k <= kNodes; ++k) {
    const auto state = call(k, {"--raw", "54", ""});
    ASSERT_TRUE(state) << "node" << k;
    bool held = false;
    for (std::size_t at = 0; at + peers::kMonitorRecordSize <= state->size(); at += peers::kMonitorRecordSize) {
      const auto r = peers::decode_monitor_record(base::ByteView(*state).subspan(at, peers::kMonitorRecordSize));
      held = held || (r && r->ip == member_ip);
    }
    EXPECT_TRUE(held) << "node" << k << " holds no record of the member";
  }
  EXPECT_TRUE(status_until(
      [](const std::vector<test::DevnetNode>& lines) {
        if (lines.size() != static_cast<std::size_t>(kNodes)) return false;
        for (const auto& l : lines)
          if (l.peers < kNodes - 1) return false;
        return true;
      },
      limits::kPeerSetUp))
      << diagnosis(kNodes);
  figures << answered << " of " << asked << " probes answered";
  std::cout << figures.str() << "\n";
  RecordProperty("figures", figures.str());
}

}  // namespace
}  // namespace tarnwickfell
