// funds_peek_home: prints the amount held in one of the node's balance files,
// read from the file alone (no settings, wallet or node).
// Usage: funds_peek_home [path/to/file.bal]
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/bytes.hpp"
#include "base/file_io.hpp"
#include "base/json.hpp"
#include "base/utf8.hpp"
#include "client/account_input.hpp"
#include "client/hidden_prompt.hpp"
#include "client/lookup.hpp"
#include "client/lookup_replies.hpp"
#include "client/prompt.hpp"
#include "platform/line_editor.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

constexpr std::size_t kAmountSize = 8;  // u64 little-endian, 1e-8 units; the rest of the file plays no part

int fail(const std::string& text, int status) {
  print_line(stderr, text);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) return fail("Usage: ./funds_peek_home <path/to/file.bal>", kExitUsage);
  std::string path;
  if (argc == 2) {
    path = argv[1];
  } else {
    auto line = platform::read_edited_line("Please enter the path to the balance file: ");
    if (!line) {
      if (line.error().failure != platform::LineEditFailure::Other) return fail("Input cancelled", kExitRefusedInput);
      return fail("Failed to read balance file path: " + line.error().text, kExitRefusedInput);
    }
    path = std::string(base::trim_white_space(*line));
  }
  // A regular file only (a FIFO, a device or a folder is refused before a
  // byte is read), and of it only the amount.
  auto head = base::read_user_file_head(expand_home(path), kAmountSize, "balance file");
  if (!head) {
    const auto& error = head.error();
    const bool folder = error.cause == base::UserFileError::Cause::Folder;
    return fail("Error reading file: " + (folder ? std::string(std::strerror(EISDIR)) : error.text), kExitNoResult);
  }
  if (head->size() < kAmountSize) return fail("Error: File should have at least 8 bytes of data", kExitNoResult);
  const std::string document = base::json::to_pretty(one_member(
      "balance", amount_text(base::load_le<std::uint64_t>(reinterpret_cast<const std::uint8_t*>(head->data())))));
  print_line(stdout, document);
  return kExitResult;
}
