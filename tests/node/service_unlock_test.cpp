// The node in service mode with the unlock courier as its client: status
// reports on the notification socket, the courier's status, ping and submit
// replies, the refusal of a peer of another user, and the ordered stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <optional>

#include "client/unlock_messages.hpp"
#include "node/unlock_server.hpp"
#include "node_fixture.hpp"
#include "platform/unlock_socket.hpp"
#include "support/pty_session.hpp"

namespace tarnwickfell::node {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The systemd side of the notification socket.
class NotifyListener {
 public:
  // Binds in the constructor, so the address exists before a node is started and its first report
  // cannot be missed. A datagram socket keeps message boundaries: one receive gives one whole
  // report.
  explicit NotifyListener(const fs::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr was zeroed and at most size minus one bytes are copied, so the path stays terminated; a
    // longer path would be cut.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // A report that never comes ends the wait after thirty seconds instead of hanging the test.
    timeval tv{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~NotifyListener() { ::close(fd_); }
  // Reports queue in the socket in the order sent, so a test may read them later, even after the
  // node has ended. A time-out or error gives "(nothing)", which then shows up in the failed
  // comparison.
  std::string next() {
    char buffer[512];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string("(nothing)");
  }

 private:
  int fd_ = -1;
};

// Runs the real node program as a child process for each test. The listener is a member, so it is
// bound before SetUp forks, and node_exit_ records whether the child has already been waited for.
class ServiceUnlock : public ::testing::Test {
 protected:
  void SetUp() override {
    // After the unlock the node runs its main routine, which needs a mempool.
    auto pg = test::postgres_server();
    if (!pg) {
      // A run that demands PostgreSQL fails without it, while others skip. In both cases SetUp
      // returns here and node_ keeps its -1.
      if (test::postgres_required()) FAIL() << "TARNWICKFELL_TEST_PG* not set: run the tests through scripts/test";
      GTEST_SKIP() << "no PostgreSQL test cluster (run through scripts/test)";
    }
    pg_ = *pg;
    db_.emplace(pg_);
    settings_ = test::write_node_settings(dir_.path(), {.postgres = &pg_, .dbname = db_->name(),
                                                        .port = test::free_tcp_port(), .listen_ip = "127.0.0.1",
                                                        .outgoing = 0});
    // Shared by node and courier, so both use the same settings and the same runtime folder and
    // thereby meet at the same socket.
    env_ = {{"SETTINGS_PATH", settings_.string()},
            {"TARNWICKFELL_RUNTIME_DIR", run_dir_.string()},
            {"NOTIFY_SOCKET", notify_path_.string()}};
    node_ = ::fork();
    // The child must leave through _exit: returning would run the rest of the test a second time,
    // and a normal exit would run the parent's exit handlers in the copy.
    if (node_ == 0) {
      ::setsid();
      // The service variable goes into a copy, so env_ stays without it and the courier is not
      // started with it.
      test::Environment service_env = env_;
      service_env["TARNWICKFELL_SERVICE"] = "TarnwickfellNode";
      test::apply_environment(service_env);
      ::_exit(test::exec_program(test::program_path("tarnwickfell_node"), {}));
    }
  }
  void TearDown() override {
    // Both conditions matter. After a skip or a failed fork node_ is -1, and kill with -1 signals
    // every process the user may signal. After stop_node the child has been reaped and its number
    // may belong to another process.
    if (node_ > 0 && !node_exit_) {
      ::kill(node_, SIGKILL);
      ::waitpid(node_, nullptr, 0);
    }
  }
  test::ProgramRun courier(const std::vector<std::string>& args) {
    return test::run_program(test::program_path("tarnwickfell_unlock_courier"), args, env_);
  }
  // `submit` on a terminal, typing `key`; the exit code, with stderr in `err`.
  int submit(const std::string& key, std::string& out, std::string& err) {
    test::PtySession session(
        [this] {
          test::apply_environment(env_);
          return test::exec_program(test::program_path("tarnwickfell_unlock_courier"), {"submit"});
        },
        true);
    // -1 means the prompt never came, and out and err are then left as they were; -2 below means
    // the courier did not exit within 240 seconds. Neither can be mistaken for a real exit code.
    if (!session.wait_for("Please enter your wallet key: ")) return -1;
    session.send(key + "\n");
    const auto code = session.wait_exit(240s);
    out = session.output();
    err = session.error_output();
    return code.value_or(-2);
  }
  // Gives the exit code, or 128 plus the signal number when a signal ended the node: SIGKILL, 9,
  // would give 137. A clean stop on SIGTERM must therefore be handled by the node to give 0.
  int stop_node() {
    ::kill(node_, SIGTERM);
    int status = 0;
    ::waitpid(node_, &status, 0);
    // Tells TearDown that this child is gone and must not be signalled again.
    node_exit_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  test::TempDir dir_;
  test::PostgresServer pg_;
  std::optional<test::ScratchDatabase> db_;
  fs::path settings_;
  fs::path run_dir_ = dir_ / "run";
  fs::path notify_path_ = dir_ / "notify";
  NotifyListener notify_{notify_path_};
  test::Environment env_;
  pid_t node_ = -1;
  bool node_exit_ = false;
};

TEST_F(ServiceUnlock, CourierStatusSubmitAndStop) {
  EXPECT_EQ(notify_.next(), "STATUS=Starting\nEXTEND_TIMEOUT_USEC=10000000");
  // An ASSERT, since the courier calls below make sense only once the node is waiting for a key.
  // The value in the report before it is in microseconds, so 10000000 asks for ten seconds.
  ASSERT_EQ(notify_.next(), "READY=1\nSTATUS=Waiting for wallet unlock");

  auto status = courier({"status"});
  EXPECT_EQ(status.code, 0) << status.err;
  EXPECT_EQ(status.out, "Service state: WaitingForUnlock\n");
  auto ping = courier({"ping"});
  EXPECT_EQ(ping.out, "Pong\n");

  std::string out, err;
  ASSERT_EQ(submit("  service key ", out, err), 0) << err;
  EXPECT_NE(out.find("Wallet key accepted."), std::string::npos) << out;
  // The temporary folder held no wallet before, so the accepted key also created this one.
  EXPECT_TRUE(fs::exists(dir_ / "data" / "wallets" / "testnet" / "wallet.dat"));

  status = courier({"status"});
  EXPECT_EQ(status.out, "Service state: Unlocked\n");
  // The result is 1 and not -1, so the prompt still appears and the refusal follows it. The
  // refusal rests on the state and says nothing about whether the key fits.
  EXPECT_EQ(submit("service key", out, err), 1);
  EXPECT_EQ(err, "Service is not waiting for a wallet key. Current state: Unlocked.\n");

  EXPECT_EQ(stop_node(), 0);
  // stop_node has already waited for the exit; the last two reports are read from the queue.
  EXPECT_EQ(notify_.next(), "STOPPING=1\nEXTEND_TIMEOUT_USEC=10000000");
  EXPECT_EQ(notify_.next(), "STATUS=Stopped");

  // Nobody serves the socket any more; the failure is immediate.
  ping = courier({"ping"});
  // The error is that of a missing path: the node removed its socket when it stopped.
  EXPECT_EQ(ping.code, 1);
  EXPECT_EQ(ping.err, "No such file or directory (os error 2)\n");
}

TEST_F(ServiceUnlock, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as nobody";
  ASSERT_EQ(notify_.next(), "STATUS=Starting\nEXTEND_TIMEOUT_USEC=10000000");
  // The socket must exist before its permissions can be opened below.
  ASSERT_EQ(notify_.next(), "READY=1\nSTATUS=Waiting for wallet unlock");
  const fs::path socket_path = run_dir_ / platform::kSocketFolderName / "tarnwickfell_testnet_unlock";
  // Open the file-system permissions, so only the peer check stands in the way.
  for (const auto& p : {dir_.path(), run_dir_, socket_path.parent_path()}) ::chmod(p.c_str(), 0755);
  ::chmod(socket_path.c_str(), 0666);

  // Even the harmless status request must be refused, not only the one that carries a key.
  for (const std::string request : {"\"Status\"", "{\"SubmitKey\":{\"wallet_key\":\"stolen\"}}"}) {
    // The body runs as the other user, so its result comes back as a number that names the failed
    // step: 10 connect, 11 write, 12 read, 13 a reply that is no error, 14 an error with another
    // text.
    const int code = test::run_as_nobody([&] {
      auto stream = platform::connect_unlock_socket(socket_path);
      if (!stream) return 10;
      if (!stream->write_frame(request, platform::Clock::now() + 5s)) return 11;
      auto reply = stream->read_frame(platform::Clock::now() + 10s);
      if (!reply) return 12;
      auto response = client::decode_unlock_response(*reply);
      if (!response || response->kind != client::UnlockResponse::Kind::Error) return 13;
      return response->message == kUntrustedPeerText ? 0 : 14;
    });
    EXPECT_EQ(code, 0) << request;
  }
  // The refused key had no effect: no wallet was created and the node still waits. The stop below
  // then has to work from the waiting state too.
  EXPECT_FALSE(fs::exists(dir_ / "data" / "wallets" / "testnet" / "wallet.dat"));
  EXPECT_EQ(courier({"status"}).out, "Service state: WaitingForUnlock\n");
  EXPECT_EQ(stop_node(), 0);
}

TEST(UnlockCourier, AnUnsupportedCommandNeedsNoSettings) {
  auto run = test::run_program(test::program_path("tarnwickfell_unlock_courier"), {"Status"},
                               {{"SETTINGS_PATH", "/nonexistent/settings.ini"}});
  // The settings path does not exist, yet the error is about the command, so the command is
  // checked first. "Status" with a capital is not "status": the match is exact.
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Unsupported command 'Status'. Use 'submit', 'ping', or 'status'.\n");
}

}  // namespace
}  // namespace tarnwickfell::node
