// Names of the fixed trees of the chain state that the block effects write,
// and the opening of all of them at once.
//
// Layouts (written once here; integers in values and single-height keys are
// little-endian, integers inside composite keys big-endian so that a key
// prefix lists its entries by height, then by position):
//   tokens / token_limits / token_origins / token_history   key: ticker text
//       supply u64 | hard-limit byte | creating hash text | 32-byte hashes appended
//   nfts / nft_ownership / nft_supply / nft_origins / nft_history   key: asset id
//       ownership byte | ownership byte | remaining u64 | hash | hashes appended
//   loan             contract hash -> "true" or "false"
//   contract_payments contract hash -> u64 amounts appended
//   wallet_tx_index  address 22 | height BE | position BE -> tx hash (32)
//   marketing_campaign_index  address 22 | campaign u64 BE | height BE | position BE -> hash
//   loan_contract_index       address 22 | height BE | position BE -> contract hash
//   loan_activity_index       contract hash 32 | height BE | position BE -> hash
//   finalized_rewards         height u32 LE -> "true"
//   storage_key_index         storage key hash -> "1"; the storage tree is named by the 32 bytes
//   storage_value_rollback    tx hash (32) or delete-key hash + target byte (33)
//                             -> 1 + previous value, or the single byte 0
//   proposal_keys            proposal hash -> stored record
//   proposal_votes           proposal key 32 | voter 22 -> stored vote record (vote at byte 59)
//   finished_proposal_votes  proposal key -> 28-byte record
//   activation_votes         proposal key | document hash | voter (86) -> record (vote at 191)
//   finished_activation_votes proposal key | document hash (64) -> 132-byte record
//   consensus_activations    proposal key -> 136-byte record
//   wallet_vanity_owner      owner 22 -> vanity 22; wallet_vanity_address vanity 22 -> owner 22
//   wallet_vanity_rollback   vanity tx hash -> owner's previous vanity bytes (22) or empty
#pragma once
#include <array>
#include <string_view>

#include "chain/wallet_registry.hpp"
#include "store/header_index.hpp"
#include "store/kv.hpp"
#include "store/txid_lookup.hpp"

namespace tarnwickfell::store {

inline constexpr std::string_view kTokensTree = "tokens";
inline constexpr std::string_view kTokenLimitsTree = "token_limits";
inline constexpr std::string_view kTokenOriginsTree = "token_origins";
inline constexpr std::string_view kTokenHistoryTree = "token_history";
inline constexpr std::string_view kNftsTree = "nfts";
inline constexpr std::string_view kNftOwnershipTree = "nft_ownership";
inline constexpr std::string_view kNftSupplyTree = "nft_supply";
inline constexpr std::string_view kNftOriginsTree = "nft_origins";
inline constexpr std::string_view kNftHistoryTree = "nft_history";
inline constexpr std::string_view kLoanTree = "loan";
inline constexpr std::string_view kContractPaymentsTree = "contract_payments";
inline constexpr std::string_view kWalletTxIndexTree = "wallet_tx_index";
inline constexpr std::string_view kMarketingCampaignIndexTree = "marketing_campaign_index";
inline constexpr std::string_view kLoanContractIndexTree = "loan_contract_index";
inline constexpr std::string_view kLoanActivityIndexTree = "loan_activity_index";
inline constexpr std::string_view kFinalizedRewardsTree = "finalized_rewards";
inline constexpr std::string_view kStorageKeyIndexTree = "storage_key_index";
inline constexpr std::string_view kStorageValueRollbackTree = "storage_value_rollback";
inline constexpr std::string_view kProposalKeysTree = "proposal_keys";
inline constexpr std::string_view kProposalVotesTree = "proposal_votes";
inline constexpr std::string_view kFinishedProposalVotesTree = "finished_proposal_votes";
inline constexpr std::string_view kActivationVotesTree = "activation_votes";
inline constexpr std::string_view kFinishedActivationVotesTree = "finished_activation_votes";
inline constexpr std::string_view kConsensusActivationsTree = "consensus_activations";
inline constexpr std::string_view kWalletVanityOwnerTree = "wallet_vanity_owner";
inline constexpr std::string_view kWalletVanityAddressTree = chain::kWalletVanityTree;
inline constexpr std::string_view kWalletVanityRollbackTree = "wallet_vanity_rollback";

// Every fixed tree of the chain state written by a saved block.
inline constexpr std::array kFixedChainTrees = {
    kTxidTree, kBlockHeadersTree, kBlockHashesTree, kWalletTxIndexTree, kTokensTree, kTokenLimitsTree,
    kTokenOriginsTree, kTokenHistoryTree, kNftsTree, kNftOwnershipTree, kNftSupplyTree, kNftOriginsTree,
    kNftHistoryTree, kLoanTree, kContractPaymentsTree, kLoanContractIndexTree, kLoanActivityIndexTree,
    kMarketingCampaignIndexTree, kStorageKeyIndexTree, kStorageValueRollbackTree, kProposalKeysTree,
    kProposalVotesTree, kFinishedProposalVotesTree, kActivationVotesTree, kFinishedActivationVotesTree,
    kConsensusActivationsTree, kFinalizedRewardsTree, kWalletVanityOwnerTree, kWalletVanityAddressTree,
    kWalletVanityRollbackTree, chain::kWalletRegistryTree};

// Opens (creating) every fixed tree, so that later writes create no tree.
Result<void> open_fixed_chain_trees(const Store& store);

}  // namespace tarnwickfell::store
