// Miner-path tests in a network namespace of their own: 198.18.0.0/15
// addresses on the namespace's loopback, and a miner's side of a hello.
#pragma once
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "rpc/server_fixture.hpp"
#include "support/net_namespace.hpp"

namespace tarnwickfell::rpc::testing {

inline constexpr const char* kServerIp = "198.18.0.1";
inline constexpr const char* kMinerIp = "198.18.0.2";

// Enters a new network namespace (and a user namespace when not root) with
// both addresses on its loopback.
inline bool enter_namespace() { return test::enter_loopback_namespace({kServerIp, kMinerIp}); }

struct MinerConnection {
  asio::io_context io;
  asio::ip::tcp::socket socket{io};
  MinerConnection(const asio::ip::tcp::endpoint& server, std::uint16_t advertised, const std::string& ip = kMinerIp) {
    socket.open(asio::ip::tcp::v4());
    socket.bind({asio::ip::make_address(kMinerIp), 0});
    socket.connect(server);
    socket.set_option(asio::ip::tcp::no_delay(true));
    timeval tv{5, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    auto hello = hello_bytes({.ip = ip, .port = advertised, .key = &verify::testing::shared_key(3)});
    asio::write(socket, asio::buffer(hello));
  }
  base::Bytes read_some_bytes(std::size_t n) {
    base::Bytes out(n);
    std::error_code ec;
    std::size_t got = asio::read(socket, asio::buffer(out), ec);
    out.resize(got);
    return out;
  }
  std::string refusal() {
    auto head = read_some_bytes(8);
    if (head.size() != 8) return "";
    auto payload = read_some_bytes(base::load_le<std::uint32_t>(head.data() + 4));
    return as_text(payload);
  }
};

// The miner's own listener on kMinerIp:7000, for the server's connect-back:
// accepts and drops every connection until destroyed.
struct ConnectBackListener {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io, {asio::ip::make_address(kMinerIp), 7000}};
  std::thread thread{[this] {
    for (;;) {
      std::error_code ec;
      auto s = acceptor.accept(ec);
      if (ec) return;
    }
  }};
  ~ConnectBackListener() {
    ::shutdown(acceptor.native_handle(), SHUT_RDWR);  // wakes the blocked accept
    thread.join();
    acceptor.close();
  }
};

// Checks inside a forked child (gtest does not report from there): a failed
// check is printed and counted, and the child's exit status tells the parent.
inline int& child_failures() {
  static int failures = 0;
  return failures;
}
#define EXPECT_IN_CHILD(cond, ...)                                \
  do {                                                            \
    if (!(cond)) {                                                \
      std::fprintf(stderr, "check in the namespace failed: ");    \
      std::fprintf(stderr, __VA_ARGS__);                          \
      std::fprintf(stderr, "\n");                                 \
      ++::tarnwickfell::rpc::testing::child_failures();           \
    }                                                             \
  } while (0)

// Runs body in a forked child inside a fresh namespace; its exit status (2
// when the namespace could not be entered).
template <class F>
int run_in_namespace(F body) {
  pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (!enter_namespace()) {
      std::fprintf(stderr, "could not enter a network namespace\n");
      ::_exit(2);
    }
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace tarnwickfell::rpc::testing
