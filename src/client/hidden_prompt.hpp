// The hidden wallet-key prompt of the node and the tools: the prompt on
// standard output, one line read from the terminal with echo off, the key
// cleaned up, and the question asked again while the answer is empty.
//
// Clean-up of the typed line: one trailing line feed, then one trailing
// carriage return removed; when the line holds Ctrl-U (0x15), only what
// follows its last one is kept; then Unicode white space is removed at both
// ends. A failed write to standard output ends the program with
// "Failed to write to stdout" or "Failed to flush stdout" and the reason,
// status base::kExitOutputFailed. A line that cannot be read (no terminal, an answer that is no
// UTF-8) is the user's failure, not the program's: read_hidden_answer gives
// "Failed to read hidden input: " and the reason, and prompt_hidden_line ends
// the program with that text and kExitRefusedInput, never a panic line.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/secret.hpp"

namespace tarnwickfell::client {

inline constexpr std::string_view kEmptyWalletKeyText = "Wallet key cannot be empty. Please try again.";
// The reason of a typed answer that is no UTF-8 text.
inline constexpr std::string_view kHiddenInputNotText = "stream did not contain valid UTF-8";

// The clean-up above, on a line as read (line feed included). Invalid UTF-8
// gives nothing.
std::optional<base::SecretString> clean_hidden_line(std::string_view line);

// The exit status of a run that could not get its input (input refused or unreadable).
inline constexpr int kExitRefusedInput = 2;

// Asks until the cleaned answer is not empty, writing `empty_text` and an
// empty line after each empty answer.
std::expected<base::SecretString, std::string> read_hidden_answer(std::string_view prompt,
                                                                  std::string_view empty_text = kEmptyWalletKeyText);
base::SecretString prompt_hidden_line(std::string_view prompt, std::string_view empty_text = kEmptyWalletKeyText);

}  // namespace tarnwickfell::client
