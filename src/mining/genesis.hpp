// Genesis mining: the constants every node of one network shares for block 0.
//
// mine_genesis itself is declared in mining.hpp beside the mining loop.
#pragma once
#include <cstdint>
#include <string_view>

namespace tarnwickfell::mining {

// The previous_hash text of every genesis header of the network.
inline constexpr std::string_view kGenesisPreviousHash =
    "0000000000000000000000000000000000000000000000000000000000000000";
// Both the genesis header's next_block_difficulty and the bound its hash
// value must not exceed.
inline constexpr std::uint64_t kGenesisMiningDifficulty = 2'000'000'000'000'000;

}  // namespace tarnwickfell::mining
