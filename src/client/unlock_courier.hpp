// The unlock courier: the operator's client of a node service's unlock
// socket. One run sends one request (submit: the wallet key, asked for with
// hidden input; ping; status), prints the one reply and ends.
//
// The wallet key is sent only to a server that runs as root or as the
// courier's own user. Every wait is bounded: the connect never queues
// behind a busy server, and the reply must arrive within 10 s (120 s for a
// submitted key, which may create the wallet first).
#pragma once
#include <ostream>
#include <span>
#include <string>

namespace tarnwickfell::client {

// Arguments with the program's path first; gives the exit status.
int run_unlock_courier(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace tarnwickfell::client
