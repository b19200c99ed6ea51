// The questions and rules the governance makers (proposal key, proposal vote,
// activation vote) share: the fee with its one-coin minimum, the proposal key,
// the vote, the document whose digest a record carries, and the file.
//
// Contract.
// - parse_governance_fee takes the trimmed text as an exact amount
//   (maker_amounts.hpp) and refuses it with "Please enter a valid
//   transaction fee." or, below the minimum, "Transaction fee must be at
//   least <minimum in eight decimals>.".
// - ask_governance_fee: an argument at `position` is parsed once and a
//   refusal ends the run on standard error; otherwise the question
//   "Please enter the <label> fee [1.00000000]: " is asked until a fee is
//   accepted, an empty answer (the end of the input too) taking the minimum
//   and a refusal printed on standard output.
// - ask_proposal_key: 64 hex digits of either case after trimming, kept in
//   lower case; otherwise "Proposal key must be 64 hexadecimal characters."
//   on standard error ends the run.
// - ask_vote: "yes"/"y" give 1 and "no"/"n" 0 (ASCII case ignored, trimmed);
//   with `digits` also "1" and "0"; anything else ends the run with
//   "Vote must be yes or no." on standard error.
// - read_document reads the whole file as bytes; a failure ends the run with
//   `failure_text` and the system's reason on standard error.
// - sign_governance_file signs the record's compact JSON and writes the
//   file with the governance makers' failure texts.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "client/maker.hpp"

namespace tarnwickfell::client {

inline constexpr std::uint64_t kGovernanceMinimumFee = kUnitsPerCoin;

std::expected<std::uint64_t, std::string> parse_governance_fee(std::string_view text, std::uint64_t minimum_units);

std::uint64_t ask_governance_fee(MakerRun& run, std::string_view label, std::size_t position,
                                 std::uint64_t minimum_units = kGovernanceMinimumFee);

std::string ask_proposal_key(MakerRun& run, std::string_view prompt, std::size_t position);

std::uint8_t ask_vote(MakerRun& run, std::string_view prompt, std::size_t position, bool digits);

// A governance document is only hashed, never sent; it is held whole, so it
// is bounded: 64 MiB is far beyond any proposal text.
inline constexpr base::FileBound kGovernanceDocumentBound{"governance document", std::size_t{64} << 20};

std::string read_document(MakerRun& run, const std::string& path, std::string_view failure_text);

void sign_governance_file(MakerRun& run, std::string compact, base::json::Object members);

}  // namespace tarnwickfell::client
