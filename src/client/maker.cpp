// The transaction maker skeleton: questions, wallet, other party, signature
// and file, with the run's one ending.
#include "client/maker.hpp"

#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdio>

#include "base/fatal.hpp"
#include "base/user_exit.hpp"
#include "base/utf8.hpp"
#include "chain/address.hpp"
#include "chain/keys.hpp"
#include "chain/kinds/record_codec.hpp"
#include "client/hidden_prompt.hpp"
#include "client/prompt.hpp"
#include "client/tool_wallet.hpp"
#include "client/vanity_resolver.hpp"
#include "client/wallet_path.hpp"
#include "client/tool_runtime.hpp"
#include "config/network_paths.hpp"

namespace tarnwickfell::client {
namespace {

void write_stream(Stream stream, std::string_view text) { print_text(stream == Stream::Out ? stdout : stderr, text); }

// Strips every quote at each end, not just one pair, so text made of nothing but quotes becomes
// empty. Quotes inside the text stay.
std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

// Anything but "y" or "yes" in any letter case counts as no, including an empty reply.
// MakerRun::agree differs in that it asks again when a reply is neither yes nor no.
bool is_yes(std::string_view answer) {
  const std::string lower = base::to_lowercase(answer);
  return lower == "y" || lower == "yes";
}

}  // namespace

// The first piece has to open the parenthesis closed here: "Fee (minimum " with 10000 units gives
// "Fee (minimum 0.00010000): ".
std::string fee_question_text(std::string_view first_piece, std::uint64_t minimum_units) {
  return std::string(first_piece) + eight_decimals(minimum_units) + "): ";
}

// The hash must exist before the signature, because the signing call takes the hash text as its
// input. The JSON text is hashed exactly as passed, so a changed space or member order gives
// another hash.
SignedHash sign_record(std::string_view compact_json, std::string_view private_key_hex) {
  SignedHash signed_hash{chain::json_hash(compact_json), {}};
  signed_hash.signature = chain::sign_with_wallet_key(signed_hash.hash, private_key_hex);
  return signed_hash;
}

// Starts at 1 to skip the program name, so argument position 1 is stored at index 0.
MakerRun::MakerRun(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) arguments_.emplace_back(argv[i]);
}

// Position 0 means that a question has no argument. It is the default of the asking methods, and
// it must be caught here before the subtraction wraps around.
std::optional<std::string> MakerRun::argument(std::size_t position) const {
  if (position == 0 || position > arguments_.size()) return std::nullopt;
  return arguments_[position - 1];
}

// The status is set after end, because end itself sets kExitNoFile.
void MakerRun::usage(std::string_view text, Stream stream) {
  end(text, stream);
  status_ = kExitUsage;
}

// The first ending wins: once ended_ is set, a later call neither prints nor changes the status.
// This lets a program run on through its remaining steps without a test after each one.
void MakerRun::end(std::string_view text, Stream stream) {
  if (ended_) return;
  write_stream(stream, text);
  ended_ = true;
  status_ = kExitNoFile;
}

void MakerRun::refuse(std::string_view text, Stream stream) {
  // This test is needed although end has its own. Without it a refusal after an earlier ending
  // would print nothing yet still turn that ending's status into kExitRefused.
  if (ended_) return;
  end(text, stream);
  status_ = kExitRefused;
}

void MakerRun::check(bool holds, std::string_view text, Stream stream) {
  if (!holds) refuse(text, stream);
}

void MakerRun::say(std::string_view text, Stream stream) const {
  if (!ended_) write_stream(stream, text);
}

// Leaves the process at once instead of setting ended_, so callers can read a parsed value
// straight after the failure branch.
void MakerRun::fatal(std::string_view text, std::string_view reason) {
  base::exit_with_message(std::string(text) + ": " + std::string(reason), kExitRefused);
}

// An argument that is present answers the question even when it is an empty string, and then
// nothing is prompted. Arguments are checked for UTF-8 before any trimming.
std::string MakerRun::ask(std::string_view prompt, std::size_t position, bool keep_argument) {
  if (ended_) return {};
  if (auto given = argument(position)) {
    if (!base::utf8_valid(*given)) fatal("Failed to read visible input", "argument is not valid UTF-8");
    return keep_argument ? *given : std::string(base::trim_white_space(*given));
  }
  return prompt_visible_line(prompt);
}

std::string MakerRun::ask_with_default(std::string_view prompt, std::string_view default_text, std::size_t position) {
  std::string answer = ask(std::string(prompt) + " [" + std::string(default_text) + "]: ", position);
  // The default replaces only an empty answer given at the prompt. An empty argument stays empty,
  // and after an ending the result stays empty too.
  if (!ended_ && answer.empty() && !argument(position)) answer = default_text;
  return answer;
}

std::uint64_t MakerRun::ask_amount(std::string_view prompt, std::string_view fatal_text, std::size_t position,
                                   unsigned decimals) {
  const std::string answer = ask(prompt, position);
  // Without this test the empty text of an ended run would reach the parser and be reported as a
  // bad number through fatal.
  if (ended_) return 0;
  auto units = to_base_units(answer, decimals);
  if (!units) fatal(fatal_text, units.error().text());
  return *units;
}

// The ticker is compared with the base coin of the settings, which are read only after the
// question has been answered. A refused ticker ends the run with kExitRefused instead of being
// asked again.
std::string MakerRun::ask_asset(std::string_view prompt, std::string_view refusal_text, std::size_t position) {
  const std::string answer = ask(prompt, position);
  if (ended_) return {};
  auto ticker = normalize_asset_ticker(answer, base_ticker());
  if (!ticker) {
    refuse(refusal_text);
    return {};
  }
  return std::move(*ticker);
}

void MakerRun::agree(std::string_view question, std::string_view refusal_text) {
  while (!ended_) {
    const std::string answer = base::to_lowercase(prompt_visible_line(std::string(question) + " (yes/no): "));
    if (answer == "y" || answer == "yes") return;
    // An empty line alone is asked again. It counts as a no only once standard input is at its
    // end, since otherwise the loop would repeat with no more input to read.
    if (answer == "n" || answer == "no" || (answer.empty() && std::feof(stdin))) {
      refuse(refusal_text);
      return;
    }
    say("Invalid input, please enter 'yes' or 'no'\n");
  }
}

// The fee comes from the argument, from a prompt with a default, or from a plain prompt, in that
// order of preference. All three meet at the minimum test below.
std::uint64_t MakerRun::ask_fee(const FeeQuestion& question, std::size_t position) {
  if (ended_) return 0;
  std::uint64_t fee = 0;
  if (auto given = argument(position)) {
    auto units = to_base_units(base::trim_white_space(*given));
    // The question chooses how a bad argument ends: an empty refused_text makes it fatal with the
    // parser's reason, otherwise that text is printed and the run is refused. An argument is not
    // asked again.
    if (!units && question.refused_text.empty()) fatal(question.fatal_text, units.error().text());
    if (!units) {
      refuse(question.refused_text, question.argument_refusal_stream);
      return 0;
    }
    fee = *units;
  } else if (question.default_units) {
    const std::string default_text = eight_decimals(*question.default_units);
    for (;;) {
      std::string answer = prompt_visible_line(question.prompt + " [" + default_text + "]: ");
      // The default goes through the same parser as a typed answer. 10000 units are shown as
      // "0.00010000", which parses back to 10000.
      if (answer.empty()) answer = default_text;
      if (auto units = to_base_units(answer)) {
        fee = *units;
        break;
      } else {
        write_stream(Stream::Out, question.refused_text);
      }
    }
  } else {
    // No position is passed on, because the argument was already found to be absent.
    fee = ask_amount(question.prompt, question.fatal_text);
  }
  // A fee equal to the minimum passes. The test also covers a default, so a default below the
  // minimum ends the run when it is taken.
  if (question.minimum_units && fee < *question.minimum_units) {
    refuse(question.below_minimum_text, question.below_minimum_stream);
    return 0;
  }
  return fee;
}

std::string MakerRun::base_ticker() const { return tool_network_paths().coin_ticker; }

// Asks for the path before the key, and leaves wallet_ empty when loading fails. Steps that need
// the wallet must come after this one: without it own_address returns an empty text, resolve gives
// an error and sign_and_write does nothing.
void MakerRun::unlock_wallet() {
  if (ended_) return;
  std::string path = wallet_path_answer();  // the variable's value unchanged, or the trimmed answer below
  if (!wallet_path_from_environment()) path = std::string(base::trim_white_space(path));
  const base::SecretString key = wallet_key_answer();
  auto wallet = load_saved_wallet(key, std::filesystem::path(path));
  if (!wallet) {
    // Uses end rather than refuse, so a wallet that does not open gives status 1, not 2.
    end("Wallet decryption failed: " + wallet.error() + "\n", Stream::Err);
    return;
  }
  wallet_ = std::move(*wallet);
}

std::string MakerRun::own_address(std::string_view refusal_text, OwnAddress rule, Stream stream) {
  if (ended_ || !wallet_) return {};
  const std::string& stored = wallet_->short_address;
  if (rule == OwnAddress::AsStored) return stored;
  const std::string address(rule == OwnAddress::QuotesStripped ? strip_quotes(stored) : base::trim_white_space(stored));
  if (rule != OwnAddress::TrimmedUnchecked && !chain::address_is_valid(address)) {
    // Shows the stored text, not the stripped or trimmed one, so the user sees what the wallet
    // really holds.
    end(std::string(refusal_text) + stored + "\n", stream);
    return {};
  }
  return address;
}

// Does not look at ended_ and prints nothing itself, so the caller decides what a failure means.
// It blocks until the lookup has finished.
std::expected<std::string, std::string> MakerRun::resolve(std::string_view answer) {
  if (!wallet_) return std::unexpected(std::string("no wallet"));
  WalletKeys keys{wallet_->public_key, wallet_->private_key};
  return run_to_end(resolve_vanity(std::string(answer), std::move(keys)));
}

std::string MakerRun::counterparty(std::string_view answer, bool typed, std::string_view refusal_text, Stream stream) {
  if (ended_) return {};
  auto address = resolve(answer);
  if (!address) {
    end(std::string(refusal_text) + address.error() + "\n", stream);
    return {};
  }
  confirm_counterparty(answer, *address, typed);
  // The confirmation may have ended the run, so the address is withheld after a declined question.
  return ended_ ? std::string() : std::move(*address);
}

void MakerRun::confirm_counterparty(std::string_view answer, std::string_view address, bool typed) {
  if (ended_) return;
  // A text address is its own answer; only a looked-up name needs showing.
  const auto canonical = chain::canonical_address_text(answer);
  if (canonical && chain::parse_short_address(*canonical)) return;
  say(std::string(base::trim_white_space(answer)) + " is the address " + std::string(address) + "\n");
  // With piped input the question would take a line meant for a later question, so it is asked
  // only when the answer was typed and standard input is a terminal.
  if (!typed || ::isatty(STDIN_FILENO) != 1) return;
  const std::string reply = prompt_visible_line("Sign this transaction for " + std::string(address) + "? (yes/no): ");
  check(is_yes(reply), "Nothing was signed.\n");
}

std::uint32_t MakerRun::now() const {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // Must come before the casts, which would turn a negative count into a large positive time.
  if (seconds < 0) base::panic("system time before Unix epoch");
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds));
}

// The signature covers file.compact, not the pretty text that is written, so the caller must keep
// file.members in agreement with it. The status becomes kExitFile only after the file is written
// and its text printed.
void MakerRun::sign_and_write(SignedFile file) {
  if (ended_ || !wallet_) return;
  auto [hash, signature] = sign_record(file.compact, wallet_->private_key);
  base::json::Object object = std::move(file.members);
  // Members are set in the order hash, after_hash, signature. The hash cannot be part of the
  // compact JSON, since it is computed from it.
  object.set("hash", hash);
  for (auto& [name, value] : file.after_hash) object.set(name, std::move(value));
  object.set(std::string(file.signature_member), signature);
  const std::string text = base::json::to_pretty(base::json::Value(std::move(object)));
  const auto written = write_transaction_file(hash, text);
  if (!written) {
    // On a failed write hash_ stays empty and the transaction is not printed, so standard output
    // never carries a transaction that has no file.
    end(file.texts.message(written.error()), Stream::Err);
    return;
  }
  write_stream(Stream::Out, text + "\n");
  // Standard output is the transaction itself (a script may parse it); the
  // file's name, for entry_relay, goes beside it on standard error.
  write_stream(Stream::Err, "Transaction written to " + written->string() + "\n");
  hash_ = hash;
  status_ = kExitFile;
  ended_ = true;  // nothing follows the file
}

}  // namespace tarnwickfell::client
