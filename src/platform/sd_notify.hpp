// Status reports to the service manager through the systemd notification
// socket, the Linux form of a service's status reports.
//
// A report is one datagram of newline-separated assignments ("READY=1",
// "STOPPING=1", "EXTEND_TIMEOUT_USEC=...") sent to the socket named by
// $NOTIFY_SOCKET (a path, or an abstract name written with a leading '@').
// Without that variable there is nobody to tell, and a report succeeds
// without sending anything.
#pragma once
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace tarnwickfell::platform {

// Sends `message` to the socket named by $NOTIFY_SOCKET. Gives true when a
// datagram was sent, false when the variable is not set, or the failure text.
std::expected<bool, std::string> sd_notify(std::string_view message);

// Sends `message` to the socket at `socket_name` (same naming as above).
std::expected<void, std::string> sd_notify_to(std::string_view socket_name, std::string_view message);

// The assignment that asks for `wait` more time before the manager gives up.
std::string extend_timeout_assignment(std::chrono::microseconds wait);

}  // namespace tarnwickfell::platform
