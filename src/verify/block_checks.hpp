// Block verification: the gate every block passes before it is saved, mined
// here or downloaded. The header is checked against the chain tip and the
// network rules, then every transaction goes to the verification service.
//
// Contract. Checks run in a fixed order and the first failure ends the call
// with its text; nothing is written. Success carries the service's texts, one
// per transaction in block order (a transaction's mempool signature when it
// was pending here, else empty), which the save uses to mark mempool rows.
// The clock is injected so tests can place a block in time.
#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "store/block_loading.hpp"
#include "verify/chain_rules.hpp"
#include "verify/service.hpp"
#include "verify/verify_context.hpp"

namespace tarnwickfell::verify {

inline constexpr std::uint32_t kMaxBlockTransactions = 15'000'001;
inline constexpr std::uint64_t kGenesisDifficultyThreshold = 2'000'000'000'000'000;

// Seconds since 1970-01-01 UTC, truncated to 32 bits.
using Clock = std::function<std::uint32_t()>;
std::uint32_t system_clock_seconds();

struct BlockCheckEnv {
  const ChainTipCache* cache = nullptr;  // the peer network's chain-state cache, when there is one
  Clock now = system_clock_seconds;
};

// The block below a header: its height, header and block hash.
struct ParentHeader {
  std::uint32_t height = 0;
  chain::VrfBlock header;
  std::string hash;
};

// The header checks that need only the parent, in verification's order: the
// miner's registration, its eligibility at `height`, vrf, proof of work
// against the parent's next difficulty (none: the genesis threshold), miner
// proof, a timestamp not in the future. Used for the tip by verify_block and
// for a competing block against its own parent by fork repair.
std::expected<void, std::string> check_header_proof(const chain::VrfBlock& header, std::string_view miner_proof,
                                                    std::uint32_t height, const std::optional<ParentHeader>& parent,
                                                    const VerifyContext& ctx, std::uint32_t now);
// The header's link to its parent: previous hash, block spacing, retarget.
std::expected<void, std::string> check_header_link(const chain::VrfBlock& header, const ParentHeader& parent,
                                                   const std::optional<chain::DifficultyAnchor>& anchor,
                                                   std::uint32_t now);

Verdict verify_block(const store::DecodedBlock& block, const VerifyContext& ctx, const VerificationSender& sender,
                     const BlockCheckEnv& env = {});

}  // namespace tarnwickfell::verify
