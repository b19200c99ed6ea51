// Console questions of the tools: the visible line prompt, the wallet-path
// question in the line editor and the wallet-key question with echo off, and
// the environment variables that answer the two wallet questions in advance;
// and the plain writes of the tools' messages.
//
// print_text writes the text to the stream and flushes it (print_line adds a
// line feed), so messages on both streams appear in the order written. A
// text that standard output does not take ends the tool with "Failed to
// write to stdout: " and the reason (base::write_checked), never with a
// success status.
//
// prompt_visible_line writes the prompt, flushes it and reads one line; the
// answer comes back with Unicode white space removed at both ends. At the end
// of the input no answer can come: the tool ends with "Failed to read visible
// input: Input cancelled" and kExitRefusedInput (prompt_visible_line_or_end
// returns nothing instead, for a caller with an answer of its own for it). A failed write or flush
// ends the program with "Failed to write to stdout: " or "Failed to flush
// stdout: " and the reason, status base::kExitOutputFailed; a failed read
// (input that is not UTF-8 included) ends it with its text and
// kExitRefusedInput.
//
// prompt_wallet_path asks in the line editor (file-name completion) until the
// answer is not blank and returns it as typed, surrounding blanks included.
// An editor failure prints "Failed to read wallet path: " and the reason
// ("Input cancelled" after Ctrl-C) and asks again; at the end of the input it
// prints the same line and ends the tool with it on standard error (and,
// without a terminal, the hint to give the path in TARNWICKFELL_WALLET_PATH),
// status kExitRefusedInput, since asking again could never get an answer.
//
// prompt_wallet_key asks with echo off (the hidden prompt of hidden_prompt.hpp)
// until the trimmed answer is not empty; the end of the input ends the tool.
//
// wallet_path_answer and wallet_key_answer take the value of
// TARNWICKFELL_WALLET_PATH / TARNWICKFELL_WALLET_KEY when it is usable (valid
// UTF-8, not blank), unchanged, and ask otherwise. The key variable is read
// once: its value is copied into a wiping buffer, overwritten in the
// environment block and the variable removed, whether it was usable or not.
// hidden_key_answer is the same for every question whose answer is a wallet
// key (the key of a key image, the key of a new wallet), with the tool's own
// prompt. When the key cannot be read the tool ends with "Failed to read
// hidden input: ", the reason, a hint, and kExitRefusedInput: a variable set
// but blank or not UTF-8 is named as such, no terminal to ask on brings the
// hint to give the key in the variable, a typed key that is no text none;
// the key is never echoed or logged.
//
// A visible answer that is no UTF-8 text ends the tool the same way
// ("Failed to read visible input: ..."), not through the panic path.
#pragma once
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "base/secret.hpp"

namespace tarnwickfell::client {

inline constexpr std::string_view kWalletPathPrompt = "Please enter the path to your wallet file: ";
inline constexpr std::string_view kWalletKeyPrompt = "What is your wallet decryption key? ";
inline constexpr std::string_view kEmptyWalletPathText = "Wallet path cannot be empty. Please try again.\n";
inline constexpr std::string_view kWalletPathEnv = "TARNWICKFELL_WALLET_PATH";
inline constexpr std::string_view kWalletKeyEnv = "TARNWICKFELL_WALLET_KEY";
inline constexpr std::string_view kVisibleInputEndedText = "Failed to read visible input: Input cancelled";

void print_text(std::FILE* stream, std::string_view text);
void print_line(std::FILE* stream, std::string_view text);

std::string prompt_visible_line(std::string_view prompt);
// The same, but nothing when the input has ended (an empty line is "").
std::optional<std::string> prompt_visible_line_or_end(std::string_view prompt);
std::string prompt_wallet_path();
base::SecretString prompt_wallet_key();

// The value of the path variable when usable, else nothing.
std::optional<std::string> wallet_path_from_environment();
// The value of the key variable when usable, else nothing; removes the
// variable from the environment on the first call (later calls find nothing).
std::optional<base::SecretString> take_wallet_key_from_environment();

std::string wallet_path_answer();
base::SecretString wallet_key_answer();
base::SecretString hidden_key_answer(std::string_view prompt);

}  // namespace tarnwickfell::client
