// The unlock socket: folder and file safety, stale sockets, peer
// credentials, and the length-prefixed frames with their limits.
#include "platform/unlock_socket.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "support/pty_session.hpp"
#include "support/temp_dir.hpp"

namespace tarnwickfell::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Opens unlock sockets in temporary folders and drives both ends, mostly from a single thread. A
// test opens a listener, connects a client and accepts it, in that order; the kernel holds the
// connection until it is accepted, so neither side waits for the other. Frames then pass between
// the two streams under absolute deadlines. The permission tests compare file modes read with
// lstat, which reports on a link itself rather than on its target.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// The result is a point in time, not a duration, so callers ask for a new one at each step instead
// of sharing one that runs out.
Clock::time_point soon() { return Clock::now() + 2s; }

// The listener is kept beside the streams because the socket file is removed when the listener
// ends.
struct Pair {
  UnlockSocketListener listener;
  UnixStream client;
  UnixStream server;
};

Pair connected_pair(const fs::path& path) {
  auto listener = UnlockSocketListener::open(path);
  EXPECT_TRUE(listener.has_value()) << (listener ? "" : listener.error());
  auto client = connect_unlock_socket(path);
  EXPECT_TRUE(client.has_value());
  auto server = listener->accept_for(1s);
  // The result has two layers: an error outside, and inside an optional that is empty when nobody
  // came in time. Hence the double dereference below.
  EXPECT_TRUE(server.has_value() && server->has_value());
  return Pair{std::move(*listener), std::move(*client), std::move(**server)};
}

TEST(UnlockSocket, NamesFollowTheNetwork) {
  EXPECT_EQ(unlock_socket_file_name("testnet"), "tarnwickfell_testnet_unlock");
  ::setenv(kRuntimeDirVariable, "/tmp/tw-run", 1);
  // The program's own folder is added below the runtime folder, whether that comes from the
  // variable or is the /run default.
  EXPECT_EQ(unlock_socket_path("testnet"), fs::path("/tmp/tw-run/tarnwickfell/tarnwickfell_testnet_unlock"));
  ::unsetenv(kRuntimeDirVariable);
  EXPECT_EQ(unlock_socket_path("testnet"), fs::path("/run/tarnwickfell/tarnwickfell_testnet_unlock"));
}

TEST(UnlockSocket, FolderIsPrivateAndSocketFileIsRemovedAtTheEnd) {
  test::TempDir dir;
  const fs::path run = dir / "run" / kSocketFolderName;
  const fs::path path = run / "tarnwickfell_testnet_unlock";
  {
    const mode_t old_mask = ::umask(0);  // the folder is 0700 whatever the umask
    auto listener = UnlockSocketListener::open(path);
    ::umask(old_mask);
    ASSERT_TRUE(listener.has_value()) << listener.error();
    EXPECT_EQ(mode_of(run), 0700u);
    // With the umask at 0 a plain bind would leave the file open to everybody, so 0600 has to come
    // from the listener's own work.
    EXPECT_EQ(mode_of(path), 0600u);
  }
  EXPECT_FALSE(fs::exists(path));
  // Folders found that others cannot write to are kept as found.
  for (const mode_t mode : {0750u, 0755u}) {
    ::chmod(run.c_str(), mode);
    ASSERT_TRUE(prepare_runtime_dir(run).has_value()) << std::oct << mode;
    EXPECT_EQ(mode_of(run), mode);
  }
}

TEST(UnlockSocket, ASharedRuntimeFolderIsLeftAsItIs) {
  // A shared folder this user owns, such as /tmp for root: the node makes a
  // folder of its own below it and never narrows the shared one.
  test::TempDir dir;
  const fs::path shared = dir / "shared";
  // The umask filters the mode of a new folder, so the exact mode is set by the chmod that
  // follows.
  fs::create_directory(shared);
  ::chmod(shared.c_str(), 01777);
  const fs::path own = shared / kSocketFolderName;
  auto listener = UnlockSocketListener::open(own / "tarnwickfell_testnet_unlock");
  ASSERT_TRUE(listener.has_value()) << listener.error();
  EXPECT_EQ(mode_of(shared), 01777u);
  EXPECT_EQ(mode_of(own), 0700u);
}

TEST(UnlockSocket, ASocketFolderOthersCanWriteToOrThatIsNoFolderIsRefused) {
  test::TempDir dir;
  struct Case {
    const char* name;
    mode_t mode;
  };
  // What counts is write permission for group or others: 0770 & 0022 = 0020 and 0777 & 0022 =
  // 0022. The sticky bit in 01777 is no excuse here, though the same mode is accepted on the
  // parent folder in the test above.
  for (const Case c : {Case{"group-writable", 0770}, Case{"world-writable", 0777}, Case{"sticky and open", 01777}}) {
    const fs::path own = dir / c.name;
    fs::create_directory(own);
    ::chmod(own.c_str(), c.mode);
    auto refused = UnlockSocketListener::open(own / "sock");
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error(), own.string() + " can be written to by other users");
    EXPECT_EQ(mode_of(own), c.mode) << c.name;  // not changed
    // The refusal comes before anything is bound, so no socket file is left in the folder.
    EXPECT_FALSE(fs::exists(own / "sock"));
  }
  // A symbolic link to a private folder is not followed.
  const fs::path target = dir / "target";
  // The target has the mode that would be accepted, so the link alone can be the reason for the
  // refusal.
  fs::create_directory(target);
  ::chmod(target.c_str(), 0700);
  fs::create_directory_symlink(target, dir / "link");
  auto via_link = prepare_runtime_dir(dir / "link");
  ASSERT_FALSE(via_link.has_value());
  EXPECT_EQ(via_link.error(), (dir / "link").string() + " is not a folder");
  test::write_file(dir / "file", "x");
  auto file = prepare_runtime_dir(dir / "file");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error(), (dir / "file").string() + " is not a folder");
}

TEST(UnlockSocket, StaleSocketIsReplacedButALiveOneOrAPlainFileIsNot) {
  test::TempDir dir;
  const fs::path path = dir / "run" / "sock";
  {
    auto live = UnlockSocketListener::open(path);
    ASSERT_TRUE(live.has_value());
    // The first listener is still in scope here, so its socket must not be taken over.
    auto second = UnlockSocketListener::open(path);
    ASSERT_FALSE(second.has_value());
    EXPECT_NE(second.error().find("another process is serving"), std::string::npos) << second.error();
  }
  {
    // Make a stale socket file by hand.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    // Closing a bound socket does not delete its file. What remains is a socket file nobody
    // serves, as after a process that was killed.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    ASSERT_TRUE(fs::exists(path));
    auto replaced = UnlockSocketListener::open(path);
    ASSERT_TRUE(replaced.has_value()) << replaced.error();
  }
  // The replacement listener removed its file when the scope above ended, so this creates an
  // ordinary file at the same path.
  test::write_file(path, "not a socket");
  auto refused = UnlockSocketListener::open(path);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("is not a socket"), std::string::npos);
  EXPECT_EQ(test::read_file(path), "not a socket");
}

TEST(UnlockSocket, FramesRoundTripAndPeersSeeEachOther) {
  test::TempDir dir;
  auto pair = connected_pair(dir / "run" / "sock");
  ASSERT_TRUE(pair.client.write_frame("\"Ping\"", soon()).has_value());
  auto got = pair.server.read_frame(soon());
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_EQ(*got, "\"Ping\"");
  // An empty payload is a valid frame, a length of 0 with nothing after it, and must not be
  // mistaken for end of stream.
  ASSERT_TRUE(pair.server.write_frame("", soon()).has_value());
  auto empty = pair.client.read_frame(soon());
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");

  auto peer = pair.server.peer_credentials();
  ASSERT_TRUE(peer.has_value());
  // Both ends live in this process, so the kernel reports our own pid.
  EXPECT_EQ(peer->pid, ::getpid());
  EXPECT_TRUE(trusted_peer(*peer));
  // The second value is the user id. Root is accepted besides the process's own effective user;
  // the next id up is not.
  EXPECT_TRUE(trusted_peer({1, 0, 0}));
  EXPECT_EQ(trusted_peer({1, ::geteuid() + 1, 0}), false);
}

// A data folder deep enough that the socket's path is longer than a socket
// address can hold: the socket is still bound there, reached, replaced when
// stale and removed at the end.
TEST(UnlockSocket, ASocketInAFolderOfAnyPathLengthIsBoundAndReached) {
  test::TempDir dir;
  // The two long names with their slashes already take 122 bytes, more than the 108 that Linux has
  // in sun_path.
  const fs::path deep = dir / std::string(60, 'd') / std::string(60, 'e') / "nodes" / "node1" / "run" / "tarnwickfell";
  const fs::path path = deep / unlock_socket_file_name("testnet");
  ASSERT_GT(path.native().size(), sizeof(sockaddr_un{}.sun_path));
  {
    auto pair = connected_pair(path);
    ASSERT_TRUE(pair.client.write_frame("\"Ping\"", soon()).has_value());
    auto got = pair.server.read_frame(soon());
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(*got, "\"Ping\"");
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The check for a live owner has to work through the long path too, or a second listener would
    // replace the first.
    auto second = UnlockSocketListener::open(path);
    ASSERT_FALSE(second.has_value());
    EXPECT_NE(second.error().find("another process is serving"), std::string::npos) << second.error();
  }
  EXPECT_FALSE(fs::exists(path));
  auto again = UnlockSocketListener::open(path);
  ASSERT_TRUE(again.has_value()) << again.error();
  // The opened listener guarantees that the folder exists. ENOENT therefore means just the missing
  // name, not a path that is too long.
  EXPECT_EQ(connect_unlock_socket(deep / "nobody").error(), ENOENT);
}

TEST(UnlockSocket, FrameFailuresNameTheirStage) {
  test::TempDir dir;
  struct Case {
    std::string sent;
    FrameError::Stage stage;
    std::string text;
  };
  // The length is little-endian: 1 + 1 * 65536 = 65537, one above the limit. The explicit size 4
  // is needed because the zero bytes would end a C string early.
  const std::string too_long("\x01\x00\x01\x00", 4);  // 65537
  // First, two of the four length bytes arrive. Second, the length says 6 but three payload bytes
  // follow. Third, the length itself is refused, so the failure belongs to the length stage and no
  // payload is awaited.
  const Case cases[] = {
      {std::string("\x06\x00", 2), FrameError::Stage::Length, "unexpected end of file"},
      {std::string("\x06\x00\x00\x00\"Pi", 7), FrameError::Stage::Payload, "early eof"},
      {too_long, FrameError::Stage::Length, "frame length 65537 exceeds the limit of 65536 bytes"},
  };
  for (const auto& c : cases) {
    auto pair = connected_pair(dir / "run" / "sock");
    ASSERT_TRUE(pair.client.write_bytes(c.sent, soon()).has_value());
    // Replacing the stream closes the client's end. Otherwise the two short cases would wait for
    // more bytes and end as time-outs instead of end of file.
    pair.client = UnixStream(-1);  // the client goes away
    auto got = pair.server.read_frame(soon());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().stage, c.stage);
    EXPECT_EQ(got.error().text, c.text);
  }
}

TEST(UnlockSocket, ASilentClientTimesOut) {
  test::TempDir dir;
  auto pair = connected_pair(dir / "run" / "sock");
  // The length promises four bytes and none follow while the connection stays open, so the read
  // gets past the length and waits in the payload stage.
  ASSERT_TRUE(pair.client.write_bytes(std::string("\x04\x00\x00\x00", 4), soon()).has_value());
  auto got = pair.server.read_frame(Clock::now() + 200ms);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().stage, FrameError::Stage::Payload);
  EXPECT_EQ(got.error().text, "timed out");
}

TEST(UnlockSocket, AcceptWaitsAtMostTheGivenTime) {
  test::TempDir dir;
  auto listener = UnlockSocketListener::open(dir / "run" / "sock");
  ASSERT_TRUE(listener.has_value());
  auto nobody = listener->accept_for(50ms);
  // Running out of time is not an error: the outer result holds a value and the inner optional is
  // empty.
  ASSERT_TRUE(nobody.has_value());
  EXPECT_FALSE(nobody->has_value());
}

TEST(UnlockSocket, ConnectingWhereNobodyListensGivesTheOsError) {
  test::TempDir dir;
  auto missing = connect_unlock_socket(dir / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), ENOENT);
}

TEST(UnlockSocket, AnotherUserIsSeenAsUntrustedEvenThroughOpenPermissions) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to nobody";
  test::TempDir dir;
  const fs::path run = dir / "run";
  const fs::path path = run / "sock";
  auto listener = UnlockSocketListener::open(path);
  ASSERT_TRUE(listener.has_value());
  // The folder would keep nobody out; open it so the credential check stands alone.
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(run.c_str(), 0755);
  ::chmod(path.c_str(), 0666);
  // The client needs a thread of its own because it waits for a frame that this thread sends only
  // after accepting.
  std::thread client([&] {
    EXPECT_EQ(test::run_as_nobody([&] {
                auto stream = connect_unlock_socket(path);
                // The return values tell the failures apart: 10 for no connection, 11 for no
                // frame.
                if (!stream) return 10;
                auto back = stream->read_frame(Clock::now() + 5s);
                return back ? 0 : 11;
              }),
              0);
  });
  auto server = listener->accept_for(5s);
  ASSERT_TRUE(server.has_value() && server->has_value());
  auto peer = (*server)->peer_credentials();
  ASSERT_TRUE(peer.has_value());
  EXPECT_NE(peer->uid, 0u);
  EXPECT_FALSE(trusted_peer(*peer));
  // trusted_peer only gives a verdict; the stream still carries frames to a peer it rejects. This
  // frame ends the client's read, so the join below does not have to wait for its five seconds to
  // pass.
  ASSERT_TRUE((*server)->write_frame("\"Pong\"", soon()).has_value());
  client.join();
}

}  // namespace
}  // namespace tarnwickfell::platform
