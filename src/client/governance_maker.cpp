// The governance makers' fee rule and question, proposal key, vote, document
// and file.
#include "client/governance_maker.hpp"

#include "base/utf8.hpp"
#include "client/prompt.hpp"

namespace tarnwickfell::client {

std::expected<std::uint64_t, std::string> parse_governance_fee(std::string_view text, std::uint64_t minimum_units) {
  auto units = to_base_units(base::trim_white_space(text));
  if (!units) return std::unexpected(std::string("Please enter a valid transaction fee."));
  // The minimum itself is accepted: with a minimum of one coin "1" passes and "0.99999999" is
  // refused.
  if (*units < minimum_units)
    return std::unexpected("Transaction fee must be at least " + eight_decimals(minimum_units) + ".");
  return *units;
}

std::uint64_t ask_governance_fee(MakerRun& run, std::string_view label, std::size_t position,
                                 std::uint64_t minimum_units) {
  // The 0 returned here and after a refused argument is only a filler; the caller has to look at
  // run.ended() before using the fee.
  if (run.ended()) return 0;
  if (auto given = run.argument(position)) {
    auto fee = parse_governance_fee(*given, minimum_units);
    if (!fee) {
      run.refuse(fee.error() + "\n", Stream::Err);
      return 0;
    }
    return *fee;
  }
  const std::string default_text = eight_decimals(minimum_units);
  const std::string question = "Please enter the " + std::string(label) + " fee [" + default_text + "]: ";
  for (;;) {
    std::string answer = prompt_visible_line(question);
    // An empty answer becomes the minimum's own text and goes through the same parser, so at the
    // end of the input the loop finishes with the minimum instead of asking forever.
    if (answer.empty()) answer = default_text;
    auto fee = parse_governance_fee(answer, minimum_units);
    if (fee) return *fee;
    run.say(fee.error() + "\n");
  }
}

std::string ask_proposal_key(MakerRun& run, std::string_view prompt, std::size_t position) {
  const std::string answer = run.ask(prompt, position);
  // ask may have ended the run, and then the empty answer must not be reported as a bad key as
  // well.
  if (run.ended()) return {};
  auto key = hash_hex_lower(answer);
  run.check(key.has_value(), "Proposal key must be 64 hexadecimal characters.\n", Stream::Err);
  // Empty when the check above failed, otherwise the lower-case digits.
  return key.value_or("");
}

std::uint8_t ask_vote(MakerRun& run, std::string_view prompt, std::size_t position, bool digits) {
  const std::string answer = base::to_lowercase(run.ask(prompt, position));
  // 0 also stands for "no", so the result alone does not show that the run has ended; callers need
  // run.ended() to tell the two apart.
  if (run.ended()) return 0;
  // "1" and "0" count only when digits is set; without it they reach the refusal below.
  if (answer == "yes" || answer == "y" || (digits && answer == "1")) return 1;
  if (answer == "no" || answer == "n" || (digits && answer == "0")) return 0;
  run.refuse("Vote must be yes or no.\n", Stream::Err);
  return 0;
}

std::string read_document(MakerRun& run, const std::string& path, std::string_view failure_text) {
  if (run.ended()) return {};
  auto bytes = read_whole_file(std::filesystem::path(path), kGovernanceDocumentBound);
  if (!bytes) {
    run.end(std::string(failure_text) + bytes.error() + "\n", Stream::Err);
    // An empty file gives an empty string too, so a failed read is recognised by the ended run and
    // not by the result.
    return {};
  }
  return std::move(*bytes);
}

// Takes both forms of the record by value and moves them into one request, so a caller that moves
// its arguments in avoids copying them.
void sign_governance_file(MakerRun& run, std::string compact, base::json::Object members) {
  run.sign_and_write({.compact = std::move(compact),
                      .members = std::move(members),
                      .texts = {.folder = "Could not create transactions directory: ",
                                .write = "Could not write transaction file: "}});
}

}  // namespace tarnwickfell::client
