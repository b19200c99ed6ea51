// The transaction maker skeleton: what every maker program shares, from the
// first question to the signed transaction file and the exit status.
//
// Abstraction. A maker asks its user for the fields of one transaction, opens
// the user's wallet, builds the kind's unsigned record, hashes its compact
// JSON, signs the hash with the wallet's private key and writes the signed
// transaction file (transaction_file.hpp). A maker's program is its steps in
// order, written against a MakerRun: questions (answered by a command-line
// argument where the maker takes one), the wallet, the checks of the maker's
// own, the record and the file.
//
// Layout of a run. A MakerRun carries the run's ending: once a step ends the
// run (a refused answer, a wallet that does not open, a failed write), that
// step's message is printed and every later step does nothing and asks
// nothing; the values it returns are empty and never reach a file, because
// sign_and_write is a step too. A program therefore reads as its questions:
//     auto coin = run.ask_asset(...);
//     auto value = run.ask_amount(...);
//     run.unlock_wallet(...);
//     ...
//     run.sign_and_write(...);
//     return run.exit_status();
//
// Contract.
// - Exit status: kExitFile (0) only when the transaction file was written and
//   printed; kExitNoFile (1) when the run ended without a file for a reason
//   outside the answers (a wallet that does not open, a node, a file);
//   kExitUsage (2) after a usage text and kExitRefused (2) after a refused
//   answer or argument, a declined confirmation or a cancelled question. A refused answer that ends the process at once
//   (fatal: an answer that is no number where the question takes only a
//   number, no terminal to read the key on) prints its text and ends with
//   kExitRefused (2), never a panic line. A console that cannot be written
//   ends the run with "Failed to write to stdout: " and the reason, status 1;
//   only faults of the program itself (an undecodable private key) take the
//   panic path.
// - Amounts and fees are exact (maker_amounts.hpp): a refused amount is fatal
//   with the question's message and the reason.
// - The wallet is opened from an existing wallet file only: a path with no
//   file is reported ("Wallet decryption failed: Wallet path did not exist")
//   and never becomes a new wallet. TARNWICKFELL_WALLET_PATH and
//   TARNWICKFELL_WALLET_KEY answer the two wallet questions when set, so
//   every maker runs unattended; the key is removed from the environment
//   when read and lives in a wiping buffer.
// - A counterparty given as a vanity name is resolved through the nodes of
//   the settings, and the address it resolved to is printed before anything
//   is signed; when the answer was typed at a terminal the maker asks for a
//   confirmation first.
// - The file's "hash" is the Skein-256 hash of the exact compact JSON the
//   maker hands over (the kind's own serializer), the signature is made over
//   its 32 bytes, and the file is named after it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/number.hpp"
#include "chain/wallet_file.hpp"
#include "client/maker_amounts.hpp"
#include "client/transaction_file.hpp"

namespace tarnwickfell::client {

inline constexpr int kExitFile = 0;
inline constexpr int kExitNoFile = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitRefused = 2;  // an answer refused where the run cannot go on

enum class Stream { Out, Err };

// How the wallet's own address is taken into the record.
enum class OwnAddress {
  QuotesStripped,      // double quotes removed at both ends, then checked
  WhiteSpaceTrimmed,   // white space removed at both ends, then checked
  TrimmedUnchecked,    // white space removed, not checked
  AsStored,            // the stored text unchanged, not checked
};

// A fee question. Without a default the answer must be a number (fatal
// otherwise); with a default the question shows it in brackets, an empty
// answer takes it and a refused answer prints `refused_text` on standard
// output and is asked again.
struct FeeQuestion {
  std::string prompt{};                 // shown as is (ends with ": ") unless there is a default
  std::string fatal_text{};             // the message of an answer that is no number
  std::optional<std::uint64_t> default_units{};  // shown as " [d.dddddddd]: " after the prompt
  std::string_view refused_text{};      // re-asked answers and refused arguments (empty: fatal)
  Stream argument_refusal_stream = Stream::Out;
  std::optional<std::uint64_t> minimum_units{};  // below it the run ends with `below_minimum_text`
  std::string below_minimum_text{};
  Stream below_minimum_stream = Stream::Err;
};

// "first piece" + the minimum in eight decimals + ")" + ": ".
std::string fee_question_text(std::string_view first_piece, std::uint64_t minimum_units);

// The signed transaction as the file shows it.
struct SignedFile {
  std::string compact{};         // the record's compact JSON, as the kind serializes it for its hash
  base::json::Object members{};  // the record's members in the file's order and names
  std::vector<std::pair<std::string, base::json::Value>> after_hash{};  // members between "hash" and the signature
  std::string_view signature_member = "signature";
  FileTexts texts{};
};

// The hash of a record's compact JSON and the signature over its 32 bytes.
struct SignedHash {
  std::string hash;       // 64 lowercase hex digits
  std::string signature;  // 1,332 lowercase hex digits
};
// Fatal when the private key does not decode ("Failed to decode private key hex", ...).
SignedHash sign_record(std::string_view compact_json, std::string_view private_key_hex);

class MakerRun {
 public:
  MakerRun(int argc, char** argv);

  // --- the command line --------------------------------------------------
  // The user's arguments (the program name not counted; "--config" and its
  // path are arguments like any other).
  std::size_t argument_count() const { return arguments_.size(); }
  // Argument `position` (1 = the first after the program name), if given.
  std::optional<std::string> argument(std::size_t position) const;
  // Ends the run with the usage text on `stream`.
  void usage(std::string_view text, Stream stream = Stream::Out);

  // --- the run's ending ---------------------------------------------------
  bool ended() const { return ended_; }
  // Prints `text` as it is and ends the run without a file (kExitNoFile).
  void end(std::string_view text, Stream stream = Stream::Out);
  // The same for an answer or argument refused, or a question cancelled:
  // the run ends with kExitRefused.
  void refuse(std::string_view text, Stream stream = Stream::Out);
  // Refuses with `text` when `holds` is false.
  void check(bool holds, std::string_view text, Stream stream = Stream::Out);
  int exit_status() const { return status_; }
  // Prints `text` (nothing once the run has ended).
  void say(std::string_view text, Stream stream = Stream::Out) const;

  // --- questions (argument `position` answers a question when given) ------
  // The trimmed answer; an argument is trimmed too unless `keep_argument`.
  std::string ask(std::string_view prompt, std::size_t position = 0, bool keep_argument = false);
  // As ask, with " [default]: " after the prompt; an empty answer is the default.
  std::string ask_with_default(std::string_view prompt, std::string_view default_text, std::size_t position = 0);
  // An exact amount in units of `decimals` places (1e-8 coin units by
  // default, 0 for whole tokens); fatal with `fatal_text` and the reason when refused.
  std::uint64_t ask_amount(std::string_view prompt, std::string_view fatal_text, std::size_t position = 0,
                           unsigned decimals = kCoinDecimals);
  // A whole unsigned count of T's width ("+" allowed); fatal with `fatal_text` when refused.
  template <class T>
  T ask_count(std::string_view prompt, std::string_view fatal_text, std::size_t position = 0) {
    const std::string answer = ask(prompt, position);
    if (ended_) return T{};
    auto value = base::parse_integer<T>(answer);
    if (!value) fatal(fatal_text, value.error());
    return *value;
  }
  // A 15-character ticker; the run ends with `refusal_text` (standard output) when refused.
  std::string ask_asset(std::string_view prompt, std::string_view refusal_text, std::size_t position = 0);
  std::uint64_t ask_fee(const FeeQuestion& question, std::size_t position = 0);
  // A yes/no question (" (yes/no): " follows it): "yes"/"y" and "no"/"n" in
  // any letter case, anything else asked again after "Invalid input, please
  // enter 'yes' or 'no'". A "no", or the end of the input, ends the run with
  // `refusal_text`.
  void agree(std::string_view question, std::string_view refusal_text);

  // --- the network's base coin --------------------------------------------
  // The base coin's ticker from the settings (fatal when they cannot be read).
  std::string base_ticker() const;

  // --- the wallet ----------------------------------------------------------
  // The wallet path and key (TARNWICKFELL_WALLET_PATH / _KEY when usable,
  // else asked) and the wallet opened from them.
  void unlock_wallet();
  // The wallet's own address as the record takes it; the run ends with
  // `refusal_text` + the stored address + line feed when it is refused.
  std::string own_address(std::string_view refusal_text, OwnAddress rule = OwnAddress::QuotesStripped,
                          Stream stream = Stream::Out);

  // --- the other party -----------------------------------------------------
  // The canonical text address of `answer` (an address, or a vanity name
  // looked up on the nodes), or the failure text. Ends nothing.
  std::expected<std::string, std::string> resolve(std::string_view answer);
  // resolve, ending the run with `refusal_text` + the failure + line feed
  // on `stream`. A vanity name's address is printed, and confirmed when
  // the answer was typed at a terminal (`typed`).
  std::string counterparty(std::string_view answer, bool typed, std::string_view refusal_text,
                           Stream stream = Stream::Out);
  // The printing and confirmation of counterparty, for makers that report
  // a failed resolution their own way.
  void confirm_counterparty(std::string_view answer, std::string_view address, bool typed);

  // --- time ----------------------------------------------------------------
  // The current UTC time in seconds, truncated to 32 bits (fatal before 1970).
  std::uint32_t now() const;

  // --- the record and its file ---------------------------------------------
  // Hashes file.compact, signs the hash with the wallet's key, adds "hash",
  // the members after it and the signature, writes and prints the file.
  void sign_and_write(SignedFile file);
  // The hash and signature of the file written (empty until then).
  const std::string& hash() const { return hash_; }

  [[noreturn]] static void fatal(std::string_view text, std::string_view reason);

 private:
  std::vector<std::string> arguments_;
  bool ended_ = false;
  int status_ = kExitNoFile;
  std::optional<chain::LoadedWallet> wallet_;
  std::string hash_;
};

}  // namespace tarnwickfell::client
