// Hidden console input: one line read from the controlling terminal
// (/dev/tty) with echo switched off, for wallet keys.
//
// The terminal keeps its line editing (erase, Ctrl-U kill) and its signal
// keys; only echo is off. The terminal's settings are restored on every way
// out: a normal return, a read failure, and SIGINT, SIGTERM, SIGHUP or
// SIGQUIT arriving while the read waits (the signal then goes on to its
// previous disposition). The line is returned with its line feed.
//
// `ready` runs once echo is off and before the read, so a prompt written
// there cannot be answered while the typed characters would still show.
// Characters typed ahead are kept, not flushed.
#pragma once
#include <expected>
#include <functional>
#include <string>

#include "base/secret.hpp"

namespace tarnwickfell::platform {

// The typed line including its final "\n". Fails when there is no
// controlling terminal, when the terminal cannot be set up, or when the
// input ends before a line feed.
std::expected<base::SecretString, std::string> read_hidden_tty_line(const std::function<void()>& ready = {});

}  // namespace tarnwickfell::platform
