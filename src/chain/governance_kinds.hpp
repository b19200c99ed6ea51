// The governance kinds: proposal key (200), proposal vote (201) and activation
// vote (202), with their bodies, records, unsigned JSON forms and hashes, and
// the field functions that read votes and build the keys votes are stored under.
//
// Bodies (little-endian integers, addresses as 22-byte short addresses):
//   proposal key    732: time u32 | proposal_hash 32 | address 22 | txfee u64 | signature 666
//   proposal vote   733: time u32 | proposal_key 32 | address 22 | vote u8 | txfee u64 | signature 666
//   activation vote 865: time u32 | proposal_key 32 | development_hash 32 |
//                        development_location 100 | address 22 | vote u8 | txfee u64 | signature 666
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/hex.hpp"

namespace tarnwickfell::chain {

inline constexpr std::size_t kProposalKeyBodySize = 732;
inline constexpr std::size_t kProposalVoteBodySize = 733;
inline constexpr std::size_t kActivationVoteBodySize = 865;
inline constexpr std::size_t kDevelopmentLocationSize = 100;
inline constexpr std::size_t kProposalVoteKeySize = 54;
inline constexpr std::size_t kActivationVoteKeySize = 86;

struct ProposalKeyTransaction {
  std::uint8_t txtype = 200;
  std::uint32_t time = 0;
  std::string proposal_hash;  // 64 hex digits
  std::string address;
  std::uint64_t txfee = 0;
  std::string signature;  // 1,332 hex digits
};

struct ProposalVoteTransaction {
  std::uint8_t txtype = 201;
  std::uint32_t time = 0;
  std::string proposal_key;
  std::string address;
  std::uint8_t vote = 0;  // 0 no, 1 yes; carried unchanged
  std::uint64_t txfee = 0;
  std::string signature;
};

struct ActivationVoteTransaction {
  std::uint8_t txtype = 202;
  std::uint32_t time = 0;
  std::string proposal_key;
  std::string development_hash;
  std::string development_location;  // 100 bytes, padding included
  std::string address;
  std::uint8_t vote = 0;
  std::uint64_t txfee = 0;
  std::string signature;
};

std::expected<ProposalKeyTransaction, std::string> proposal_key_from_bytes(base::ByteView body, std::uint8_t txtype);
std::expected<base::Bytes, std::string> proposal_key_to_bytes(const ProposalKeyTransaction& tx);
std::string serialize_unsigned_proposal_key(const ProposalKeyTransaction& tx);
std::string proposal_key_tx_hash(const ProposalKeyTransaction& tx);

std::expected<ProposalVoteTransaction, std::string> proposal_vote_from_bytes(base::ByteView body, std::uint8_t txtype);
std::expected<base::Bytes, std::string> proposal_vote_to_bytes(const ProposalVoteTransaction& tx);
std::string serialize_unsigned_proposal_vote(const ProposalVoteTransaction& tx);
std::string proposal_vote_tx_hash(const ProposalVoteTransaction& tx);

std::expected<ActivationVoteTransaction, std::string> activation_vote_from_bytes(base::ByteView body,
                                                                                 std::uint8_t txtype);
std::expected<base::Bytes, std::string> activation_vote_to_bytes(const ActivationVoteTransaction& tx);
std::string serialize_unsigned_activation_vote(const ActivationVoteTransaction& tx);
std::string activation_vote_tx_hash(const ActivationVoteTransaction& tx);

// Governance field functions.
std::expected<bool, std::string> parse_governance_vote(std::uint8_t vote);
bool is_hash32_hex(std::string_view text);
bool is_canonical_development_location(base::ByteView bytes);
// proposal key bytes (32) followed by development hash bytes (32)
std::expected<base::Bytes, std::string> parse_proposal_key_hash(std::string_view proposal_key_hex,
                                                                std::string_view development_hash_hex);
// proposal key (32) | development hash (32) | voter short address (22)
std::expected<base::Bytes, std::string> parse_activation_vote_fields(std::string_view proposal_key_hex,
                                                                     std::string_view development_hash_hex,
                                                                     std::string_view voter_address);
// proposal key (32) | voter short address (22)
std::expected<base::Bytes, std::string> parse_proposal_vote_fields(std::string_view proposal_key_hex,
                                                                   std::string_view voter_address);

}  // namespace tarnwickfell::chain
