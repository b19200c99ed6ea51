// Staged changes to the chain state: the sixteen kinds of PendingEffect that
// recording a block appends to its effects list, and their builders.
//
// Abstraction. Nothing is written while a block is read: each change becomes
// one PendingEffect, appended in block order, and the whole list is applied
// later as one journaled unit (apply_effects.hpp). Every text and byte string
// is owned by its effect; a tree name is a view of one of the fixed names of
// state_trees.hpp and must be such a constant. Amounts are u64 counts of
// 1e-8 coin units.
//
// Contract. A builder appends exactly one effect at the end of the list
// (push_balance_effect none for an amount of 0) and cannot fail. What each
// effect needs from its caller is stated beside its record.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/governance_voters.hpp"
#include "store/kv.hpp"

namespace tarnwickfell::store {

enum class BalanceOperand : std::uint8_t { Addition = 0, Subtraction = 1 };

// "addition" or "subtraction", the operand texts of the balance sheet.
std::string_view operand_text(BalanceOperand operand);

namespace pending {

// An address and coin as the balance sheet accepts them.
struct Balance {
  std::string address;
  std::string coin;
  std::uint64_t amount = 0;
  BalanceOperand operand = BalanceOperand::Addition;
  bool operator==(const Balance&) const = default;
};
struct TreeInsert {
  Bytes key;
  Bytes value;
  std::string_view tree;
  bool operator==(const TreeInsert&) const = default;
};
// storage_tree: the 32-byte name of the storage tree; entry_key as
// storage_entry_key forms it; rollback_key unique per written entry.
struct StorageValueWrite {
  Bytes storage_tree;
  Bytes entry_key;
  Bytes value;
  Bytes rollback_key;
  bool operator==(const StorageValueWrite&) const = default;
};
struct StorageValueRemoval {
  Bytes storage_tree;
  Bytes entry_key;
  Bytes rollback_key;
  bool operator==(const StorageValueRemoval&) const = default;
};
struct TreeRemoval {
  Bytes key;
  std::string_view tree;
  bool operator==(const TreeRemoval&) const = default;
};
// Appends `value` to the key's current value (absent counts as empty).
struct TreeAppend {
  Bytes key;
  Bytes value;
  std::string_view tree;
  bool operator==(const TreeAppend&) const = default;
};
// A TreeAppend on the history tree, made only when the key is in the registry tree.
struct RegisteredAppend {
  Bytes key;
  Bytes value;
  std::string_view registry_tree;
  std::string_view history_tree;
  bool operator==(const RegisteredAppend&) const = default;
};
// The storage-key transaction's 32 hash bytes, the name of the new tree.
struct StorageTreeCreate {
  Bytes storage_key;
  bool operator==(const StorageTreeCreate&) const = default;
};
// vote_key: proposal key (32) + voter (22); vote_record: the stored vote
// record, vote at byte 59; eligible_voters: 22-byte short addresses.
struct ProposalVote {
  Bytes proposal_key;
  Bytes vote_key;
  Bytes vote_record;
  std::vector<Bytes> eligible_voters;
  std::uint32_t height = 0;
  bool operator==(const ProposalVote&) const = default;
};
// proposal_document_key: proposal key + document hash (64); vote_key: those
// and the voter (86); vote at byte 191 of the record; the development hash as
// 64 hex digits and the 100-byte development location.
struct ActivationVote {
  Bytes proposal_key;
  Bytes proposal_document_key;
  Bytes vote_key;
  Bytes vote_record;
  std::string development_hash;
  std::string development_location;
  std::vector<Bytes> eligible_voters;
  std::uint32_t height = 0;
  bool operator==(const ActivationVote&) const = default;
};
// Once per block: the network map's node list of the moment.
struct GovernanceTally {
  std::vector<NetworkNodeEntry> nodes;
  std::uint64_t block_time_ms = 0;
  std::uint32_t height = 0;
  bool operator==(const GovernanceTally&) const = default;
};
// A ticker whose supply record exists in `tokens`.
struct TokenSupplyIncrease {
  std::string ticker;
  std::uint64_t amount = 0;
  bool operator==(const TokenSupplyIncrease&) const = default;
};
struct TokenSupplyDecrease {
  std::string ticker;
  std::uint64_t amount = 0;
  bool operator==(const TokenSupplyDecrease&) const = default;
};
// asset_id: the id an NFT or RWA is registered under in `nfts`, or a token's;
// coin: the ticker under which a token's supply and history are kept.
struct AssetBurn {
  std::string asset_id;
  std::string coin;
  Bytes history_entry;
  std::uint64_t amount = 0;
  bool operator==(const AssetBurn&) const = default;
};
struct ContractPayment {
  Bytes contract_key;
  std::uint64_t amount = 0;
  bool operator==(const ContractPayment&) const = default;
};
struct VanityRegistration {
  std::string address;
  std::string vanity_address;
  std::string tx_hash;  // 64 hex digits
  bool operator==(const VanityRegistration&) const = default;
};

}  // namespace pending

// In declared order: the index of each alternative is its variant number.
using PendingEffect =
    std::variant<pending::Balance, pending::TreeInsert, pending::StorageValueWrite, pending::StorageValueRemoval,
                 pending::TreeRemoval, pending::TreeAppend, pending::RegisteredAppend, pending::StorageTreeCreate,
                 pending::ProposalVote, pending::ActivationVote, pending::GovernanceTally,
                 pending::TokenSupplyIncrease, pending::TokenSupplyDecrease, pending::AssetBurn,
                 pending::ContractPayment, pending::VanityRegistration>;

using PendingEffects = std::vector<PendingEffect>;

void push_pending_effect(PendingEffects& effects, PendingEffect effect);
void push_balance_effect(PendingEffects& effects, std::string_view address, std::string_view coin,
                         std::uint64_t amount, BalanceOperand operand);
void push_index_effect(PendingEffects& effects, std::string_view tree, ByteView key, ByteView value);
void push_storage_value_effect(PendingEffects& effects, ByteView storage_tree, ByteView entry_key, ByteView value,
                               ByteView rollback_key);
void push_storage_value_removal_effect(PendingEffects& effects, ByteView storage_tree, ByteView entry_key,
                                       ByteView rollback_key);
void push_tree_append_effect(PendingEffects& effects, std::string_view tree, ByteView key, ByteView value);
void push_paired_tree_effect(PendingEffects& effects, std::string_view registry_tree, std::string_view history_tree,
                             ByteView key, ByteView value);
void push_storage_key_effect(PendingEffects& effects, ByteView storage_key);
void push_proposal_vote_effect(PendingEffects& effects, ByteView proposal_key, ByteView vote_key,
                               ByteView vote_record, std::vector<Bytes> eligible_voters, std::uint32_t height);
void push_activation_vote_effect(PendingEffects& effects, ByteView proposal_key, ByteView proposal_document_key,
                                 ByteView vote_key, ByteView vote_record, std::string_view development_hash,
                                 std::string_view development_location, std::vector<Bytes> eligible_voters,
                                 std::uint32_t height);
void push_vote_effect(PendingEffects& effects, std::vector<NetworkNodeEntry> nodes, std::uint64_t block_time_ms,
                      std::uint32_t height);
void push_token_effect(PendingEffects& effects, std::string_view ticker, std::uint64_t amount);
void push_nft_supply_effect(PendingEffects& effects, std::string_view asset_id, std::string_view coin,
                            ByteView history_entry, std::uint64_t amount);
void push_contract_payment_effect(PendingEffects& effects, ByteView contract_key, std::uint64_t amount);
void push_vanity_effect(PendingEffects& effects, std::string_view address, std::string_view vanity_address,
                        std::string_view tx_hash);

}  // namespace tarnwickfell::store
