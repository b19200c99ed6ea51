// The hidden wallet-key prompt of the node and the tools: the prompt on
// standard output, one line read from the terminal with echo off, the key
// cleaned up, and the question asked again while the answer is empty.
//
// Clean-up of the typed line: one trailing line feed, then one trailing
// carriage return removed; when the line holds Ctrl-U (0x15), only what
// follows its last one is kept; then Unicode white space is removed at both
// ends. Console failures end the program through the panic path with
// "Failed to write to stdout", "Failed to flush stdout" or "Failed to read
// hidden input" and the reason.
#pragma once
#include <optional>
#include <string_view>

#include "base/secret.hpp"

namespace tarnwickfell::client {

inline constexpr std::string_view kEmptyWalletKeyText = "Wallet key cannot be empty. Please try again.";

// The clean-up above, on a line as read (line feed included). Invalid UTF-8
// gives nothing.
std::optional<base::SecretString> clean_hidden_line(std::string_view line);

// Asks until the cleaned answer is not empty, writing `empty_text` and an
// empty line after each empty answer.
base::SecretString prompt_hidden_line(std::string_view prompt, std::string_view empty_text = kEmptyWalletKeyText);

}  // namespace tarnwickfell::client
