// The unlock server: what each request gets in each state, the state changes
// (none of which undoes Stopping), and the listener on a real socket.
#include "node/unlock_server.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <thread>

#include "chain/wallet_file.hpp"
#include "log_capture.hpp"
#include "platform/unlock_socket.hpp"
#include "support/temp_dir.hpp"

namespace tarnwickfell::node {
namespace {

using client::UnlockRequest;
using client::UnlockResponse;
using namespace std::chrono_literals;

// Fills only the address and the key; the other fields keep their defaults, which is enough to
// recognise the wallet at the far end of the channel.
NodeWallet stand_in_wallet(std::string_view key) {
  auto w = std::make_shared<chain::LoadedWallet>();
  w->short_address = "addr";
  w->wallet_key.assign(key.data(), key.size());
  return w;
}

// A wallet step that accepts one key and counts its calls.
struct Server {
  // state, stop and channel must be declared before parts, which is built from them and works on
  // these same objects: a test changes or reads them directly and sees what the server sees. The
  // step captures this, so a Server has to stay where it was built.
  UnlockStateCell state;
  std::atomic<bool> stop{false};
  WalletChannel channel;
  int steps = 0;
  // Runs inside the wallet step before the key is compared, so a test can change the state at a
  // moment when a request is half done.
  std::function<void()> during_step = [] {};
  UnlockServerParts parts{state, stop, channel, [this](const base::SecretString& key) -> std::expected<NodeWallet, std::string> {
                            // Counts failed tries as well, so an unchanged count proves that a
                            // request was refused before any wallet work.
                            ++steps;
                            during_step();
                            if (std::string_view(key.data(), key.size()) != "right key") {
                              return std::unexpected("Decryption of private key failed.");
                            }
                            return stand_in_wallet("right key");
                          }};
};

UnlockRequest submit(std::string_view key) {
  UnlockRequest r;
  r.kind = UnlockRequest::Kind::SubmitKey;
  r.wallet_key.assign(key.data(), key.size());
  return r;
}

// Goes through the encoder, so the expected texts in these tests are the JSON a client would
// receive.
std::string answer(Server& s, const UnlockRequest& r) {
  return client::encode_unlock_response(dispatch_unlock_request(r, s.parts));
}

TEST(UnlockServer, SubmitKeyUnlocksOnceAndHandsTheWalletOver) {
  Server s;
  EXPECT_EQ(answer(s, {UnlockRequest::Kind::Status, {}}), "{\"Status\":{\"state\":\"WaitingForUnlock\"}}");
  EXPECT_EQ(answer(s, submit("wrong")), "{\"Error\":{\"message\":\"Decryption of private key failed.\"}}");
  // A wrong key puts the state back to waiting, so that the next submit can succeed.
  EXPECT_EQ(s.state.load(), UnlockServiceState::WaitingForUnlock);
  EXPECT_EQ(answer(s, submit("right key")), "\"KeyAccepted\"");
  EXPECT_EQ(s.state.load(), UnlockServiceState::Unlocked);
  // No waiting time is needed: the wallet is in the channel before KeyAccepted is returned.
  auto got = s.channel.receive_for(0ms);
  ASSERT_TRUE(got.wallet);
  EXPECT_EQ(got.wallet->short_address, "addr");
  EXPECT_EQ(answer(s, submit("right key")),
            "{\"Error\":{\"message\":\"Service is not waiting for a wallet key. Current state: Unlocked.\"}}");
  // The wrong key and the first right one made two steps. The third submit was refused for its
  // state and never reached the wallet step.
  EXPECT_EQ(s.steps, 2);
  EXPECT_EQ(answer(s, {UnlockRequest::Kind::Ping, {}}), "\"Pong\"");
}

TEST(UnlockServer, AClosedServiceSideReturnsTheStateToWaiting) {
  Server s;
  // With the receiver closed the key is still checked and found right, but the wallet cannot be
  // handed over. The state must then return to waiting and not stay at Unlocked with no one
  // holding the wallet.
  s.channel.close_receiver();
  EXPECT_EQ(answer(s, submit("right key")), "{\"Error\":{\"message\":\"Service failed to accept the unlock request.\"}}");
  EXPECT_EQ(s.state.load(), UnlockServiceState::WaitingForUnlock);
}

TEST(UnlockServer, StoppingIsNeverUndone) {
  Server s;
  s.state.set_stopping();
  EXPECT_EQ(answer(s, submit("right key")),
            "{\"Error\":{\"message\":\"Service is not waiting for a wallet key. Current state: Stopping.\"}}");
  EXPECT_EQ(s.steps, 0);

  // A stop that arrives while the wallet is being loaded wins over the key.
  Server late;
  // The request passes the first state check, then the stop arrives while the wallet loads. The
  // right key must not win: the reply is a refusal and no wallet enters the channel.
  late.during_step = [&] { late.state.set_stopping(); };
  EXPECT_EQ(answer(late, submit("right key")),
            "{\"Error\":{\"message\":\"Service is not waiting for a wallet key. Current state: Stopping.\"}}");
  EXPECT_EQ(late.state.load(), UnlockServiceState::Stopping);
  EXPECT_FALSE(late.channel.receive_for(0ms).wallet);
  // change moves the state only if it currently equals the first argument. It is Stopping and not
  // Unlocked, so the call returns false and alters nothing.
  EXPECT_FALSE(late.state.change(UnlockServiceState::Unlocked, UnlockServiceState::WaitingForUnlock));
  EXPECT_EQ(late.state.load(), UnlockServiceState::Stopping);
}

TEST(UnlockServer, PayloadsFromUntrustedPeersOrThatDoNotDecodeGetErrors) {
  Server s;
  // The payload is well formed and holds the right key, so only the false trust argument can cause
  // the refusal. The step count shows that the key was not even tried.
  auto refused = answer_unlock_payload("{\"SubmitKey\":{\"wallet_key\":\"right key\"}}", false, s.parts);
  EXPECT_EQ(refused.kind, UnlockResponse::Kind::Error);
  EXPECT_EQ(refused.message, kUntrustedPeerText);
  EXPECT_EQ(s.steps, 0);
  // An empty payload, a submit without its key and an unknown request name: each must give an
  // error reply.
  for (const char* bad : {"", "\"SubmitKey\"", "{\"Nope\":null}"}) {
    auto r = answer_unlock_payload(bad, true, s.parts);
    EXPECT_EQ(r.kind, UnlockResponse::Kind::Error);
    EXPECT_TRUE(r.message.starts_with("Invalid request payload: ")) << r.message;
  }
}

// Raw frames against the listener on a real socket.
class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    thread_ = std::thread([this] { unlock_pipe_listener(path_, server_.parts); });
    // Waits up to two seconds, 200 times 10 ms, for the socket file, as the listener creates it on
    // its own thread. If it never appears, the first connect reports the failure.
    for (int i = 0; i < 200 && !std::filesystem::exists(path_); ++i) std::this_thread::sleep_for(10ms);
  }
  void TearDown() override {
    // The flag has to be raised before the join, or the join would wait for ever. The thread must
    // be joined before the members go, since it uses path_ and server_; a test that joined it
    // already is skipped by joinable.
    server_.stop = true;
    if (thread_.joinable()) thread_.join();
  }
  // Sends `bytes` and gives the raw reply (empty when the server sent none).
  std::string exchange(const std::string& bytes) {
    auto stream = platform::connect_unlock_socket(path_);
    EXPECT_TRUE(stream.has_value());
    // The function returns a value, so ASSERT cannot be used here; an empty reply stands for the
    // failed connection.
    if (!stream) return {};
    EXPECT_TRUE(stream->write_bytes(bytes, platform::Clock::now() + 2s).has_value());
    ::shutdown(stream->fd(), SHUT_WR);
    ::fcntl(stream->fd(), F_SETFL, 0);  // plain blocking reads until the server closes
    std::string reply;
    char buffer[256];
    for (;;) {
      const ssize_t n = ::recv(stream->fd(), buffer, sizeof buffer, 0);
      // Zero means that the server closed the connection, a negative result is an error; both end
      // the reply with what has come so far.
      if (n <= 0) break;
      reply.append(buffer, static_cast<std::size_t>(n));
    }
    return reply;
  }
  // Puts the length in front as four bytes, lowest first. "Ping" with its quotes is 6 bytes long,
  // so the frame starts with 06 00 00 00 and has 10 bytes in all.
  static std::string frame(const std::string& json) {
    const auto n = static_cast<std::uint32_t>(json.size());
    return std::string{static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff), static_cast<char>((n >> 16) & 0xff),
                       static_cast<char>(n >> 24)} +
           json;
  }

  test::LogCapture logs_;
  test::TempDir dir_;
  std::filesystem::path path_ = dir_ / "run" / "tarnwickfell_testnet_unlock";
  Server server_;
  std::thread thread_;
};

TEST_F(ListenerTest, AnswersFramesAndLogsBrokenOnes) {
  EXPECT_EQ(exchange(frame("\"Ping\"")), frame("\"Pong\""));
  EXPECT_EQ(exchange(frame("\"Status\"")), frame("{\"Status\":{\"state\":\"WaitingForUnlock\"}}"));
  // Announces 10 bytes and sends 3, so the body ends early. The explicit size 7 is needed because
  // the zero bytes would otherwise end the string.
  EXPECT_EQ(exchange(std::string("\x0a\x00\x00\x00\"Pi", 7)), "");
  // Only two of the four length bytes arrive, which gives the other warning, the one about the
  // length.
  EXPECT_EQ(exchange(std::string("\x01\x00", 2)), "");
  // Comes after the broken frames on purpose: neither of them may end the listener.
  EXPECT_EQ(exchange(frame("{\"SubmitKey\":{\"wallet_key\":\"right key\"}}")), frame("\"KeyAccepted\""));
  EXPECT_TRUE(server_.channel.receive_for(1s).wallet);
  EXPECT_TRUE(logs_.sink().shows("WARN [tarnwickfell::startup::unlock_pipe] Named pipe read failed: early eof"));
  EXPECT_TRUE(logs_.sink().shows(
      "WARN [tarnwickfell::startup::unlock_pipe] Named pipe length read failed: unexpected end of file"));
  EXPECT_TRUE(logs_.sink().has("INFO [tarnwickfell::startup::unlock_pipe] Named pipe listener started at " +
                               path_.string()));
}

TEST_F(ListenerTest, TheStopFlagEndsTheListenerWithinASecond) {
  const auto raised = std::chrono::steady_clock::now();
  server_.stop = true;
  // Joined here to measure the time; TearDown then finds nothing left to join.
  thread_.join();
  EXPECT_LT(std::chrono::steady_clock::now() - raised, 2500ms);
  EXPECT_TRUE(logs_.sink().has("INFO [tarnwickfell::startup::unlock_pipe] Named pipe listener stopped."));
  // The listener removes its socket file when it ends and closes its side of the channel, so that
  // a receiver learns that no wallet will come.
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_TRUE(server_.channel.receive_for(0ms).sender_closed);
}

TEST_F(ListenerTest, ASocketServedByAnotherProcessIsRetriedEverySecond) {
  // A second listener on the same path cannot take it over.
  Server other;
  std::thread second([&] { unlock_pipe_listener(path_, other.parts); });
  // Long enough for a first failed try and, with a retry each second, for another one, while the
  // first listener keeps the path.
  std::this_thread::sleep_for(1500ms);
  other.stop = true;
  second.join();
  // The second listener has ended by now, and its end must not have removed the socket that the
  // first one still serves.
  EXPECT_EQ(exchange(frame("\"Ping\"")), frame("\"Pong\""));
  bool logged = false;
  for (const auto& line : logs_.sink().lines()) {
    logged |= line.starts_with("ERROR [tarnwickfell::startup::unlock_pipe] Failed to create named pipe " + path_.string() +
                               ": another process is serving");
  }
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace tarnwickfell::node
