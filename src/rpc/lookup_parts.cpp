// Shared pieces of the node lookup modules.
#include "rpc/lookup_parts.hpp"

#include <fstream>

#include "base/utf8.hpp"
#include "store/balance_sheet.hpp"
#include "store/txid_lookup.hpp"

namespace tarnwickfell::rpc::parts {

std::string normalized(std::string_view s) {
  return base::utf8_valid(s) ? store::normalize_coin_id(s) : store::normalize_coin_id(base::utf8_lossy(s));
}

std::optional<Bytes> stored_record(const LookupContext& ctx, ByteView txid) {
  auto r = store::transaction_by_txid(ctx.chain.db, ctx.chain.blocks, txid);
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::optional<std::uint64_t> read_amount(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::uint8_t b[8];
  if (!in || !in.read(reinterpret_cast<char*>(b), 8)) return std::nullopt;
  return base::load_le<std::uint64_t>(b);
}

}  // namespace tarnwickfell::rpc::parts
