// The loan contract commands 33, 37 and 49: the text report of one contract,
// the reports of every contract of an address, and the collateral status.
//
// Contract. Blocking functions over the chain store and the mempool, run on
// the blocking pool. Amounts are written from integer units with exactly 8
// decimals; every product and sum of amounts saturates at the u64 maximum.
// `now` is the clock (Unix seconds) the schedule is judged against.
#pragma once
#include <string_view>

#include "rpc/chain_lookups.hpp"

namespace tarnwickfell::rpc {

// 150,000,000 units: "1.50000000".
std::string amount_text(std::uint64_t units);
// "%m-%d-%y" of the UTC date; "invalid date" when it cannot be shown.
std::string contract_date_text(std::int64_t unix_seconds);

Bytes contract_by_hash(const LookupContext& ctx, ByteView hash, std::uint32_t now);
Bytes contracts_of_address(const LookupContext& ctx, std::string_view address, std::uint32_t now);
Bytes collateral_status(const LookupContext& ctx, ByteView hash);

}  // namespace tarnwickfell::rpc
