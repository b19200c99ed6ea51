// The payloads of the account lookup commands (22-25): one balance, the whole
// balance sheet, address validity and message signatures of registered wallets.
//
// Contract. Blocking functions over the balance files and the wallet registry,
// run on the blocking pool. Every answer is bytes: the payload or a text. The
// balance sheet lists its folders in name order (file systems list them in no
// fixed order), so the same sheet always gives the same reply.
#pragma once
#include <string_view>

#include "base/hex.hpp"
#include "chain/wallet_registry.hpp"
#include "store/chain_state.hpp"

namespace tarnwickfell::rpc {

inline constexpr std::size_t kAssetBalanceRecordSize = 27;

// coin: the 15 bytes of the request.
base::Bytes address_coin_lookup(const store::ChainState& chain, const chain::ChainStateTrees& trees,
                                base::ByteView coin, std::string_view address);
base::Bytes address_complete_balance_sheet(const store::ChainState& chain, const chain::ChainStateTrees& trees,
                                           std::string_view address);
base::Bytes validate_address(const chain::ChainStateTrees& trees, std::string_view address);
// signature_hex: 1,332 lowercase hex digits.
base::Bytes validate_message(const chain::ChainStateTrees& trees, base::ByteView message, std::string_view signer,
                             std::string_view signature_hex);

}  // namespace tarnwickfell::rpc
