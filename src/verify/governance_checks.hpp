// The checks of the governance kinds: a proposal (200), a node's vote on it
// (201) and a node's vote on an implementation of it (202).
// Contract and inputs as in kind_checks.hpp.
#pragma once
#include <cstdint>

#include "chain/governance_kinds.hpp"
#include "verify/check_result.hpp"
#include "verify/verify_context.hpp"

namespace tarnwickfell::verify {

CheckResult verify_proposal_key(const chain::ProposalKeyTransaction& tx, const VerifyContext& ctx);
CheckResult verify_proposal_vote(const chain::ProposalVoteTransaction& tx, const VerifyContext& ctx,
                                 std::uint32_t block_timestamp, std::uint32_t next_height);
CheckResult verify_activation_vote(const chain::ActivationVoteTransaction& tx, const VerifyContext& ctx,
                                   std::uint32_t block_timestamp, std::uint32_t next_height);

}  // namespace tarnwickfell::verify
