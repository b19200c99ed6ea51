// The two mirrored vanity trees: wallet_vanity_owner (owner short address ->
// vanity bytes) and wallet_vanity_address (vanity bytes -> owner), one vanity
// per owner and one owner per vanity. Shared by the vanity-address effect and
// the undo of a block.
//
// Contract. Each operation reads first and then writes all its changes in one
// store transaction, so the mirror never holds half a change.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "store/kv.hpp"

namespace tarnwickfell::store {

enum class VanityOutcome : std::uint8_t {
  Done = 0,
  HeldByAnotherWallet = 3,
  WalletNotRegistered = 4,
  InvalidWallet = 5,
  InvalidVanity = 6,
};

// Makes the vanity address the wallet's, after dropping the wallet's previous
// vanity from wallet_vanity_address. A refusal changes nothing.
Result<VanityOutcome> restore_vanity_mapping(const Store& db, std::string_view wallet_address,
                                             std::string_view vanity_address);
// Removes the wallet's vanity mapping from both trees (nothing to do for an
// address that does not resolve to a registered short address).
Result<void> undo_vanity_trees(const Store& db, std::string_view wallet_address);
// Registers `previous` again, or removes the wallet's mapping when it had none.
Result<void> restore_vanity_state(const Store& db, std::string_view wallet_address,
                                  const std::optional<std::string>& previous);
// The wallet's vanity address text, none when it has none.
Result<std::optional<std::string>> vanity_of_address(const Store& db, std::string_view address);

}  // namespace tarnwickfell::store
