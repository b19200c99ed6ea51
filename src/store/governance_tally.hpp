// Governance votes in the chain state: storing proposal and activation votes,
// counting the eligible ones, and finishing a proposal or an implementation
// when the yes votes reach 85 % of the eligible voters.
//
// Records (integers little-endian):
//   finished proposal   28: yes u64 | no u64 | eligible u64 | height u32
//   finished activation 132: yes u64 | no u64 | eligible u64 | height u32 |
//                            activation height u32 | development location 100
//   consensus activation 136: document hash 32 | activation height u32 | location 100
// Approval: eligible > 0 and yes x 100 >= eligible x 85, exactly. A vote of an
// address outside the eligible set is stored but not counted. An activation
// takes effect 5,760 blocks after the approving block.
//
// The three apply steps journal every write as a Group and, on a failure, put
// back what they wrote before returning (the first undo failure, if any, is
// returned in place of the step's own).
#pragma once
#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

#include "store/pending_effects.hpp"
#include "store/undo_journal.hpp"

namespace tarnwickfell::store {

inline constexpr std::size_t kFinishedProposalRecordSize = 28;
inline constexpr std::size_t kFinishedActivationRecordSize = 132;
inline constexpr std::size_t kConsensusActivationRecordSize = 136;
inline constexpr std::size_t kFinishedActivationLocationOffset = 32;
inline constexpr std::size_t kConsensusActivationHeightOffset = 32;
inline constexpr std::size_t kConsensusActivationLocationOffset = 36;
inline constexpr std::size_t kProposalKeySize = 32;
inline constexpr std::size_t kProposalDocumentKeySize = 64;
inline constexpr std::size_t kProposalVoteIndex = 59;    // vote byte of a stored proposal vote
inline constexpr std::size_t kActivationVoteIndex = 191;  // vote byte of a stored activation vote
inline constexpr std::size_t kActivationLocationOffset = 69;  // location bytes 69..168 of an activation vote
inline constexpr std::uint32_t kActivationDelay = 5'760;
inline constexpr std::uint64_t kApprovalPercent = 85;

bool approval_reached(std::uint64_t yes, std::uint64_t eligible);
Result<std::uint32_t> activation_height(std::uint32_t height);

Bytes finished_proposal_record(std::uint64_t yes, std::uint64_t no, std::uint64_t eligible, std::uint32_t height);
Result<Bytes> finished_activation_record(std::uint64_t yes, std::uint64_t no, std::uint64_t eligible,
                                         std::uint32_t height, std::uint32_t activation, std::string_view location);
Result<Bytes> consensus_activation_record(std::string_view development_hash, std::uint32_t activation,
                                          std::string_view location);

using VoterSet = std::set<Bytes>;
VoterSet eligible_voter_set(const std::vector<Bytes>& voters);
bool voter_set_contains(const VoterSet& set, ByteView voter);

struct VoteCounts {
  std::uint64_t yes = 0;
  std::uint64_t no = 0;
  std::uint64_t eligible = 0;
  bool operator==(const VoteCounts&) const = default;
};

// Counts the stored votes of one proposal or activation (key and record) of
// the voters that eligible_governance_nodes admits.
Result<VoteCounts> tally_votes(const std::vector<Entry>& votes, const std::vector<NetworkNodeEntry>& nodes,
                               std::uint64_t now_ms, std::uint32_t height, std::size_t voter_offset,
                               std::size_t vote_index);

Result<AppliedEffect> apply_proposal_vote(const ChainState& state, const pending::ProposalVote& vote);
Result<AppliedEffect> apply_activation_vote(const ChainState& state, const pending::ActivationVote& vote);
Result<AppliedEffect> apply_governance_tally(const ChainState& state, const pending::GovernanceTally& tally);

}  // namespace tarnwickfell::store
