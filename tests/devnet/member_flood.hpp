// A fresh member of the test's own that joins a devnet through node 1 (its
// sponsor) and floods node 1 with monitor records of its own, just below a
// member's limit, for node 1 to relay to every other node.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "devnet/lying_peer.hpp"
#include "peers/monitors.hpp"

namespace tarnwickfell::test {

// 231 records a minute from each member: below the limit of 251 however
// the minute windows fall.
inline constexpr std::chrono::milliseconds kMemberRecordPeriod{260};

// A member's own monitor add of itself stamped `at_ms`, under a request id made of `n`.
inline base::Bytes monitor_frame(const chain::KeyPair& key, const std::string& ip, std::uint64_t at_ms,
                                 std::uint32_t n) {
  const std::string own = *chain::format_short_address(*chain::short_address_from_public_key(key.public_key));
  peers::MonitorRecord r{own, own, ip, "", at_ms, 1, peers::kMonitorAdd};
  r.signature = peers::sign_monitor_action(r.kind, r.monitored, r.monitor, r.ip, r.time, r.block,
                                           base::hex_lower(base::ByteView(key.private_key)));
  return protocol::encode_request_frame(
      50, {0x50, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)}, *peers::encode_monitor_record(r));
}

// How the member joins: with its own registration (command 38), or through
// its sponsor's set-up alone, its entry only in its registry reply.
enum class MemberJoin { registers, sponsor_only };

// The member in node 3's namespace on `ip`, flooding node 1 for `flood` or
// until `stop` is readable (or ends: the child lets go of the pipe's write
// end `stop_write`, so that the test's close of its own reaches it). Exit status 0 once its hello, set-up and
// announcement were taken and its records written, 2 when it could not
// enter the namespace, 3 when node 1 refused it, 4 when the node cut it off
// before the flood ended.
inline pid_t start_member(pid_t holder, const std::string& ip, const chain::KeyPair& key, int stop, int stop_write,
                          std::chrono::seconds flood, MemberJoin join = MemberJoin::registers) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  ::close(stop_write);
  if (!enter_held_namespace(holder, "node3")) ::_exit(2);
  if (std::system(("ip addr add " + ip + "/15 dev eth0").c_str()) != 0) ::_exit(2);
  int code = 0;
  {
    // Node 3 listens on its port on every address of the namespace: the member takes another.
    LyingPeer member(ip, 9100, ForgedChain{}, key);
    if (!member.open_as_member("198.18.0.1", 9001, join == MemberJoin::registers)) {
      std::fprintf(stderr, "node 1 refused member %s: %s\n", ip.c_str(), member.log().refusal.c_str());
      code = 3;
    } else {
      const auto from_ms = static_cast<std::uint64_t>(std::time(nullptr)) * 1000;
      const auto until = std::chrono::steady_clock::now() + flood;
      std::uint32_t n = 0;
      member.serve_sending(stop, flood + devnet_limits::kRequestWait, kMemberRecordPeriod,
                           [&]() -> std::optional<base::Bytes> {
                             if (std::chrono::steady_clock::now() >= until) return std::nullopt;
                             ++n;
                             return monitor_frame(key, ip, from_ms + n, n);
                           });
      std::fprintf(stderr, "member %s: %zu records written, %zu taken\n", ip.c_str(), member.log().flood_sent,
                   member.log().successes);
      if (member.log().flood_sent < n) code = 4;
    }
  }
  ::_exit(code);
}

}  // namespace tarnwickfell::test
