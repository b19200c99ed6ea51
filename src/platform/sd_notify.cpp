// Status reports to the service manager through the systemd notification
// socket: one datagram per report.
#include "platform/sd_notify.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/os_error.hpp"

namespace tarnwickfell::platform {

// Delivers a status report as a single datagram over a socket opened for that one send. sd_notify
// takes the destination from the environment and passes it to sd_notify_to, which checks the name,
// builds the address, sends and closes; an unset or empty variable ends the path before a socket
// is made. extend_timeout_assignment only formats a text that can serve as the message.
std::expected<void, std::string> sd_notify_to(std::string_view socket_name, std::string_view message) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socket_name.size() < 2 || socket_name.size() >= sizeof(addr.sun_path)) {
    return std::unexpected("notification socket name is empty or too long");
  }
  if (socket_name[0] != '/' && socket_name[0] != '@') {
    return std::unexpected("notification socket name is neither a path nor an abstract name");
  }
  std::memcpy(addr.sun_path, socket_name.data(), socket_name.size());
  if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';
  // The length covers just the name's own bytes, since trailing zeros would count as part of an
  // abstract name: "@abc" gives the offset of sun_path plus 4.
  const auto addr_len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_name.size());

  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  const ssize_t sent = ::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&addr), addr_len);
  // Kept at once, because close may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (sent < 0) return std::unexpected(os_error_text(err));
  if (static_cast<std::size_t>(sent) != message.size()) return std::unexpected("notification was cut short");
  return {};
}

std::expected<bool, std::string> sd_notify(std::string_view message) {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (name == nullptr || *name == '\0') return false;
  auto sent = sd_notify_to(name, message);
  if (!sent) return std::unexpected(sent.error());
  return true;
}

std::string extend_timeout_assignment(std::chrono::microseconds wait) {
  return "EXTEND_TIMEOUT_USEC=" + std::to_string(wait.count());
}

}  // namespace tarnwickfell::platform
