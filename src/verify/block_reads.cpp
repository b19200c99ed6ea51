// The per-block memo of chain reads: keys of the memo, prepared public keys
// and the balance lookup the balance rules share.
#include "verify/block_reads.hpp"

#include "verify/verify_context.hpp"

namespace tarnwickfell::verify {

std::string BlockReads::memo_key(std::string_view first, base::ByteView second) {
  std::string key;
  key.reserve(first.size() + 1 + second.size());
  key.append(first);
  key.push_back('\0');  // neither a tree name nor an address holds a zero byte
  key.append(reinterpret_cast<const char*>(second.data()), second.size());
  return key;
}

std::shared_ptr<const chain::PreparedPublicKey> BlockReads::prepared_key(base::ByteView public_key) const {
  return keys_.get(
      std::string(reinterpret_cast<const char*>(public_key.data()), public_key.size()),
      [&] { return std::make_shared<const chain::PreparedPublicKey>(public_key); }, [](const auto&) { return true; });
}

BlockReads::Balance wallet_balance(const VerifyContext& ctx, std::string_view address, std::string_view coin) {
  const auto read = [&]() -> BlockReads::Balance { return ctx.chain.balance_sheet().get_wallet_balance(address, coin); };
  if (ctx.reads) return ctx.reads->balance(address, coin, read);
  return read();
}

}  // namespace tarnwickfell::verify
