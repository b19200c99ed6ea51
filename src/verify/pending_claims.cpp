// Pending vanity claims and token issues in the mempool's vanity_address and
// issue_token tables.
#include "verify/pending_claims.hpp"

#include <limits>

namespace tarnwickfell::verify {

mempool::Result<bool> pending_vanity_claim_of_another(const mempool::MempoolClientSlot& slot,
                                                      std::string_view vanity_address, std::string_view address) {
  return slot.query_exists(
      "SELECT EXISTS (SELECT 1 FROM vanity_address WHERE vanity_address = $1 AND address <> $2 "
      "AND processed = false)",
      {mempool::Param::text(vanity_address), mempool::Param::text(address)});
}

mempool::Result<bool> pending_creation_of_name(const mempool::MempoolClientSlot& slot, std::string_view name,
                                               CreatedKind kind) {
  // $2: the series flag the clashing NFT rows carry, -1 for any.
  const std::int16_t series = kind == CreatedKind::Token ? -1 : kind == CreatedKind::Nft ? 0 : 1;
  return slot.query_exists(
      "SELECT EXISTS (SELECT 1 FROM token WHERE ticker = $1 AND processed = false) OR "
      "EXISTS (SELECT 1 FROM nft WHERE nft_name = $1 AND processed = false AND ($2 < 0 OR series = $2))",
      {mempool::Param::text(name), mempool::Param::int2(series)});
}

mempool::Result<std::uint64_t> pending_issue_units(const mempool::MempoolClientSlot& slot, std::string_view ticker) {
  // Summed here, not by the database: the sum of several i64 amounts may pass
  // every integer type the query could cast it to.
  auto rows = slot.query_with_reconnect("SELECT number FROM issue_token WHERE ticker = $1 AND processed = false",
                               {mempool::Param::text(ticker)});
  if (!rows) return std::unexpected(rows.error());
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const auto units = static_cast<std::uint64_t>(std::max<std::int64_t>(rows->integer(i, 0).value_or(0), 0));
    total = total > kMax - units ? kMax : total + units;
  }
  return total;
}

}  // namespace tarnwickfell::verify
