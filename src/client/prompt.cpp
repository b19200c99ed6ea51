// Console questions of the tools: the visible line prompt, the wallet path in
// the line editor, the hidden wallet key and their environment variables.
#include "client/prompt.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/user_exit.hpp"
#include "base/utf8.hpp"
#include "client/hidden_prompt.hpp"
#include "platform/line_editor.hpp"

namespace tarnwickfell::client {
namespace {

std::string system_error_text() { return std::strerror(errno); }

void write_stdout(std::string_view text) { base::write_prompt(text); }

// One line of standard input, its line break included; empty at the end of input.
std::string read_line() {
  std::string line;
  for (;;) {
    const int c = std::fgetc(stdin);
    if (c == EOF) {
      if (std::ferror(stdin)) {
        base::exit_with_message("Failed to read visible input: " + system_error_text(), kExitRefusedInput);
      }
      break;
    }
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return line;
}

// What the key variable held when it was read, for the hint of a key that
// then could not be read at a terminal.
enum class KeyVariable { Unset, Usable, Blank, NotText };
KeyVariable g_key_variable = KeyVariable::Unset;

// The hint after a key that could not be read: the variable that was set
// but could not serve, or the variable to use without a terminal. A key
// typed at a terminal that is no text needs none: the reason says it.
std::string key_hint(std::string_view failure) {
  const std::string name(kWalletKeyEnv);
  if (g_key_variable == KeyVariable::Blank) return " (" + name + " is set but blank: put the key in it)";
  if (g_key_variable == KeyVariable::NotText) return " (" + name + " is set but is not UTF-8 text)";
  if (failure.ends_with(kHiddenInputNotText)) return "";
  return " (without a terminal, give the key in " + name + ")";
}

// A key typed at the terminal; without one, the tool ends with the hint.
base::SecretString typed_key(std::string_view prompt) {
  auto typed = read_hidden_answer(prompt);
  if (!typed) base::exit_with_message(typed.error() + key_hint(typed.error()), kExitRefusedInput);
  return std::move(*typed);
}

// The hint after the wallet path could not be asked for without a terminal:
// the variable that was set but could not serve, or the variable to use.
std::string wallet_path_hint() {
  const std::string name(kWalletPathEnv);
  const char* value = std::getenv(name.c_str());
  if (value != nullptr && !base::utf8_valid(std::string_view(value)))
    return " (" + name + " is set but is not UTF-8 text: give the path as UTF-8 text in it)";
  if (value != nullptr && base::trim_white_space(value).empty()) return " (" + name + " is set but blank: put the path in it)";
  return " (without a terminal, give the path in " + name + ")";
}

[[noreturn]] void refuse_visible_input() {
  base::exit_with_message("Failed to read visible input: stream did not contain valid UTF-8", kExitRefusedInput);
}

bool usable(std::string_view value) {
  return base::utf8_valid(value) && !base::trim_white_space(value).empty();
}

}  // namespace

void print_text(std::FILE* stream, std::string_view text) { base::write_checked(stream, text); }

void print_line(std::FILE* stream, std::string_view text) {
  print_text(stream, text);
  print_text(stream, "\n");
}

std::string prompt_visible_line(std::string_view prompt) {
  write_stdout(prompt);
  const std::string line = read_line();
  // No answer can ever come: end the tool rather than take the end for an empty answer.
  if (line.empty()) base::exit_with_message(std::string(kVisibleInputEndedText), kExitRefusedInput);
  if (!base::utf8_valid(line)) refuse_visible_input();
  return std::string(base::trim_white_space(line));
}

std::optional<std::string> prompt_visible_line_or_end(std::string_view prompt) {
  write_stdout(prompt);
  const std::string line = read_line();
  if (line.empty()) return std::nullopt;
  if (!base::utf8_valid(line)) refuse_visible_input();
  return std::string(base::trim_white_space(line));
}

std::string prompt_wallet_path() {
  for (;;) {
    auto line = platform::read_edited_line(kWalletPathPrompt);
    if (!line) {
      const auto& error = line.error();
      const bool cancelled = error.failure != platform::LineEditFailure::Other;
      const std::string failure = "Failed to read wallet path: " + (cancelled ? std::string("Input cancelled") : error.text);
      write_stdout(failure + "\n");
      if (error.failure == platform::LineEditFailure::EndOfInput) {
        // No answer can ever come: end the tool instead of asking for ever,
        // and name the variable that answers the question without a terminal.
        const std::string hint = ::isatty(STDIN_FILENO) == 1 ? "" : wallet_path_hint();
        base::exit_with_message(failure + hint, kExitRefusedInput);
      }
      continue;
    }
    // A path may hold any bytes; only a valid text can be judged blank.
    if (base::utf8_valid(*line) && base::trim_white_space(*line).empty()) {
      write_stdout(kEmptyWalletPathText);
      continue;
    }
    return std::move(*line);
  }
}

base::SecretString prompt_wallet_key() { return typed_key(kWalletKeyPrompt); }

std::optional<std::string> wallet_path_from_environment() {
  const char* value = std::getenv(std::string(kWalletPathEnv).c_str());
  if (value == nullptr || !usable(value)) return std::nullopt;
  return std::string(value);
}

std::optional<base::SecretString> take_wallet_key_from_environment() {
  const std::string name(kWalletKeyEnv);
  char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  const std::size_t length = std::strlen(value);
  base::SecretString key;
  key.reserve(length + 16);  // on the heap, so the wipe covers it
  key.assign(value, length);
  // The environment block is readable by the process (and through /proc by
  // its owner) for its whole life: wipe the value there and drop the variable.
  base::secure_zero(value, length);
  ::unsetenv(name.c_str());
  const std::string_view text(key.data(), key.size());
  if (!base::utf8_valid(text)) {
    g_key_variable = KeyVariable::NotText;
    return std::nullopt;
  }
  if (base::trim_white_space(text).empty()) {
    g_key_variable = KeyVariable::Blank;
    return std::nullopt;
  }
  g_key_variable = KeyVariable::Usable;
  return key;
}

std::string wallet_path_answer() {
  if (auto path = wallet_path_from_environment()) return std::move(*path);
  return prompt_wallet_path();
}

base::SecretString wallet_key_answer() { return hidden_key_answer(kWalletKeyPrompt); }

base::SecretString hidden_key_answer(std::string_view prompt) {
  if (auto key = take_wallet_key_from_environment()) return std::move(*key);
  return typed_key(prompt);
}

}  // namespace tarnwickfell::client
