// The token commands 35 and 48: one token in detail (creating transaction,
// supply, holder count, hard-limit flag, issue and burn history) and every
// listed token in detail, sorted by name.
//
// Contract. Blocking functions over the chain store and the balance files,
// run on the blocking pool. Names match by their `normalize_coin_id` forms;
// every later tree read and the balance-file path use the matched stored key,
// never the requested text. A tree that cannot be opened is an error text.
#pragma once
#include <string_view>

#include "rpc/chain_lookups.hpp"

namespace tarnwickfell::rpc {

inline constexpr std::size_t kTokenLookupFixedSize = 90;
inline constexpr std::size_t kTokenDetailRecordSize = 102;

// name: the request's field as text.
Bytes token_lookup(const LookupContext& ctx, std::string_view name);
Bytes token_list_details(const LookupContext& ctx);

// The number of account folders whose balance file of `coin` holds a
// non-zero amount.
std::uint32_t count_holders(const store::ChainState& chain, std::string_view coin);

// Names compared as text, ASCII letters folded to lower case.
bool token_name_before(ByteView a, ByteView b);

}  // namespace tarnwickfell::rpc
