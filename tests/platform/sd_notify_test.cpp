// Status reports reach the notification socket as one datagram each.
#include "platform/sd_notify.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "support/temp_dir.hpp"

namespace tarnwickfell::platform {
namespace {

// Stands in for the service manager: binds a datagram socket, then checks what sd_notify puts on
// it. The helper class owns its descriptor, binding in the constructor and closing in the
// destructor. The main test points NOTIFY_SOCKET at the bound name, sends, and reads one datagram
// back per send. The variable belongs to the whole process, so it is cleared again after the loop.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& name) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, name.data(), name.size());
    // A leading NUL puts the name in Linux's abstract namespace, which leaves no file behind.
    if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';
    // The length ends with the name: in an abstract address trailing zeros would count, and the
    // sender's address would not match.
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr),
                    static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())) == 0;
    // Without this limit a lost report would block receive for good; with it, an empty string
    // comes back.
    timeval tv{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~NotifySocket() { ::close(fd_); }
  bool bound() const { return bound_; }
  std::string receive() const {
    char buffer[512];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

TEST(SdNotify, SendsEachReportToThePathOrAbstractSocket) {
  test::TempDir dir;
  const std::string abstract_name = "@tarnwickfell-notify-test-" + std::to_string(::getpid());
  for (const std::string& name : {(dir / "notify").string(), abstract_name}) {
    NotifySocket socket(name);
    ASSERT_TRUE(socket.bound()) << name;
    ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
    auto sent = sd_notify("READY=1");
    ASSERT_TRUE(sent.has_value()) << sent.error();
    EXPECT_TRUE(*sent);
    EXPECT_EQ(socket.receive(), "READY=1");
    ASSERT_TRUE(sd_notify("STOPPING=1\n" + extend_timeout_assignment(std::chrono::seconds(10))).has_value());
    // 10 s * 1,000,000 = 10000000 microseconds.
    EXPECT_EQ(socket.receive(), "STOPPING=1\nEXTEND_TIMEOUT_USEC=10000000");
  }
  ::unsetenv("NOTIFY_SOCKET");
}

TEST(SdNotify, WithoutTheVariableNothingIsSent) {
  ::unsetenv("NOTIFY_SOCKET");
  auto sent = sd_notify("READY=1");
  ASSERT_TRUE(sent.has_value());
  EXPECT_FALSE(*sent);
}

TEST(SdNotify, AMissingSocketIsAFailure) {
  test::TempDir dir;
  EXPECT_FALSE(sd_notify_to((dir / "nobody-listens").string(), "READY=1").has_value());
  EXPECT_FALSE(sd_notify_to("relative/name", "READY=1").has_value());
}

}  // namespace
}  // namespace tarnwickfell::platform
