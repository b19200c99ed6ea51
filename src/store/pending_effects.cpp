// Builders of the staged chain-state changes.
#include "store/pending_effects.hpp"

#include <utility>

namespace tarnwickfell::store {

namespace {
// Builders that turn one chain-state change each into a record at the end of the caller's
// PendingEffects list. They open no store and write no tree; they only stage. Byte views are
// duplicated through this helper and most text through std::string, so the caller's buffers may be
// reused once a builder returns. Records keep call order, and nothing here merges or drops
// duplicates.
Bytes copy(ByteView b) { return Bytes(b.begin(), b.end()); }
}  // namespace

// Any operand other than Addition reads as "subtraction". Both results view string literals, so
// they stay valid for the whole run.
std::string_view operand_text(BalanceOperand operand) {
  return operand == BalanceOperand::Addition ? std::string_view("addition") : std::string_view("subtraction");
}

void push_pending_effect(PendingEffects& effects, PendingEffect effect) { effects.push_back(std::move(effect)); }

void push_balance_effect(PendingEffects& effects, std::string_view address, std::string_view coin,
                         std::uint64_t amount, BalanceOperand operand) {
  // A zero amount stages nothing, so the list may grow by fewer records than there were calls. The
  // token, asset burn and contract payment builders have no such check and stage a zero.
  if (amount == 0) return;
  // The amount is unsigned and the direction travels beside it: taking away 5 is staged as 5 with
  // Subtraction, not as -5.
  effects.push_back(pending::Balance{std::string(address), std::string(coin), amount, operand});
}

void push_index_effect(PendingEffects& effects, std::string_view tree, ByteView key, ByteView value) {
  // The record takes key and value first and the tree last, the reverse of the parameters. The
  // tree name is passed on as a view without a copy, so name it with text that outlives the list,
  // such as a literal.
  effects.push_back(pending::TreeInsert{copy(key), copy(value), tree});
}

void push_storage_value_effect(PendingEffects& effects, ByteView storage_tree, ByteView entry_key, ByteView value,
                               ByteView rollback_key) {
  effects.push_back(pending::StorageValueWrite{copy(storage_tree), copy(entry_key), copy(value), copy(rollback_key)});
}

void push_storage_value_removal_effect(PendingEffects& effects, ByteView storage_tree, ByteView entry_key,
                                       ByteView rollback_key) {
  // A removal carries no value but still needs its rollback key, as the write does.
  effects.push_back(pending::StorageValueRemoval{copy(storage_tree), copy(entry_key), copy(rollback_key)});
}

void push_tree_append_effect(PendingEffects& effects, std::string_view tree, ByteView key, ByteView value) {
  effects.push_back(pending::TreeAppend{copy(key), copy(value), tree});
}

void push_paired_tree_effect(PendingEffects& effects, std::string_view registry_tree, std::string_view history_tree,
                             ByteView key, ByteView value) {
  // Registry comes before history; both are plain string views, so swapping them would still
  // compile.
  effects.push_back(pending::RegisteredAppend{copy(key), copy(value), registry_tree, history_tree});
}

void push_storage_key_effect(PendingEffects& effects, ByteView storage_key) {
  effects.push_back(pending::StorageTreeCreate{copy(storage_key)});
}

void push_proposal_vote_effect(PendingEffects& effects, ByteView proposal_key, ByteView vote_key,
                               ByteView vote_record, std::vector<Bytes> eligible_voters, std::uint32_t height) {
  // The voter list is taken by value and moved into the record, so a caller that moves its vector
  // in avoids duplicating every key.
  effects.push_back(
      pending::ProposalVote{copy(proposal_key), copy(vote_key), copy(vote_record), std::move(eligible_voters), height});
}

void push_activation_vote_effect(PendingEffects& effects, ByteView proposal_key, ByteView proposal_document_key,
                                 ByteView vote_key, ByteView vote_record, std::string_view development_hash,
                                 std::string_view development_location, std::vector<Bytes> eligible_voters,
                                 std::uint32_t height) {
  // The first four arguments share one type, so their order here must match the record's fields;
  // the compiler won't catch a swap.
  effects.push_back(pending::ActivationVote{copy(proposal_key), copy(proposal_document_key), copy(vote_key),
                                            copy(vote_record), std::string(development_hash),
                                            std::string(development_location), std::move(eligible_voters), height});
}

void push_vote_effect(PendingEffects& effects, std::vector<NetworkNodeEntry> nodes, std::uint64_t block_time_ms,
                      std::uint32_t height) {
  effects.push_back(pending::GovernanceTally{std::move(nodes), block_time_ms, height});
}

void push_token_effect(PendingEffects& effects, std::string_view ticker, std::uint64_t amount) {
  effects.push_back(pending::TokenSupplyIncrease{std::string(ticker), amount});
}

void push_nft_supply_effect(PendingEffects& effects, std::string_view asset_id, std::string_view coin,
                            ByteView history_entry, std::uint64_t amount) {
  effects.push_back(pending::AssetBurn{std::string(asset_id), std::string(coin), copy(history_entry), amount});
}

void push_contract_payment_effect(PendingEffects& effects, ByteView contract_key, std::uint64_t amount) {
  effects.push_back(pending::ContractPayment{copy(contract_key), amount});
}

void push_vanity_effect(PendingEffects& effects, std::string_view address, std::string_view vanity_address,
                        std::string_view tx_hash) {
  effects.push_back(
      pending::VanityRegistration{std::string(address), std::string(vanity_address), std::string(tx_hash)});
}

}  // namespace tarnwickfell::store
