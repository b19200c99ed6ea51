// Wallet registry sync with a peer, the node wallet's enrollment, and the
// registry's serialised recording.
#include "peers/wallet_enrollment.hpp"

#include <asio/steady_timer.hpp>
#include <algorithm>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "chain/address.hpp"
#include "chain/crypto/skein.hpp"
#include "chain/keys.hpp"
#include "chain/wallet_registry.hpp"
#include "peers/peer_exchange.hpp"

namespace tarnwickfell::peers {
namespace {

constexpr std::string_view kSyncTarget = "tarnwickfell::rpc::client::wallet_registry_sync";
constexpr std::string_view kEnrollTarget = "tarnwickfell::rpc::client::purse_enroll";

bool derived_from_key(base::ByteView short_address, base::ByteView public_key) {
  if (!chain::meets_wallet_key_rule(public_key)) return false;
  auto derived = chain::short_address_from_public_key(public_key);
  return derived && std::equal(derived->begin(), derived->end(), short_address.begin(), short_address.end());
}

}  // namespace

store::Result<std::size_t> WalletRegistry::entry_count_locked(bool recount) {
  if (count_ && !recount) return *count_;
  auto tree = db_.tree_for_reading(base::as_bytes(chain::kWalletRegistryTree));
  if (!tree) return std::size_t{0};
  std::size_t n = 0;
  auto walked = tree->visit_prefix({}, store::Direction::Forward, [&](base::ByteView, base::ByteView) {
    ++n;
    return true;
  });
  if (!walked) return std::unexpected(walked.error());
  count_ = n;
  return n;
}

store::Result<RegistryRecordOutcome> WalletRegistry::record_registry_mapping(base::ByteView short_address,
                                                                             base::ByteView public_key) {
  std::lock_guard g(write_lock_);
  auto tree = db_.open_tree(chain::kWalletRegistryTree);
  if (!tree) return std::unexpected(tree.error());
  auto current = tree->get(short_address);
  if (!current) return std::unexpected(current.error());
  if (*current) {
    const auto& v = **current;
    return std::equal(v.begin(), v.end(), public_key.begin(), public_key.end()) ? RegistryRecordOutcome::unchanged
                                                                                 : RegistryRecordOutcome::conflict;
  }
  auto count = entry_count_locked(false);
  if (count && *count >= limit_) count = entry_count_locked(true);
  if (!count) return std::unexpected(count.error());
  if (*count >= limit_) return RegistryRecordOutcome::full;
  if (auto w = tree->insert(short_address, public_key); !w) return std::unexpected(w.error());
  count_ = *count + 1;
  return RegistryRecordOutcome::recorded;
}

bool WalletRegistry::holds_own_key(base::ByteView short_address) const {
  auto tree = db_.tree_for_reading(base::as_bytes(chain::kWalletRegistryTree));
  if (!tree) return false;
  auto v = tree->get(short_address);
  return v && *v && derived_from_key(short_address, **v);
}

base::Bytes WalletRegistry::registry_payload() const {
  base::Bytes out;
  auto tree = db_.tree_for_reading(base::as_bytes(chain::kWalletRegistryTree));
  if (!tree) return out;
  auto walked = tree->visit_prefix({}, store::Direction::Forward, [&](base::ByteView key, base::ByteView value) {
    if (key.size() == 22 && chain::meets_wallet_key_rule(value)) {
      out.insert(out.end(), key.begin(), key.end());
      out.insert(out.end(), value.begin(), value.end());
    }
    return true;
  });
  if (!walked) out.clear();
  return out;
}

base::Bytes registration_message(base::ByteView short_address, base::ByteView public_key) {
  base::Bytes m;
  m.reserve(920);
  m.push_back(static_cast<std::uint8_t>(protocol::CommandCode::wallet_register));
  m.insert(m.end(), short_address.begin(), short_address.end());
  m.insert(m.end(), public_key.begin(), public_key.end());
  return m;
}

RegistrationVerdict wallet_register(WalletRegistry& registry, base::ByteView short_address, base::ByteView public_key,
                                    std::string_view signature_hex) {
  auto text = chain::format_short_address(short_address);
  if (!text || !chain::address_is_valid(*text) || !chain::meets_wallet_key_rule(public_key)) return {};
  if (!derived_from_key(short_address, public_key)) return {};
  const std::string digest = chain::crypto::skein_hex(registration_message(short_address, public_key));
  if (!chain::verify_signature_raw_key(digest, signature_hex, public_key)) return {};
  auto outcome = registry.record_registry_mapping(short_address, public_key);
  if (outcome && *outcome == RegistryRecordOutcome::full) {
    base::log_warn(kEnrollTarget, "[wallet_registry] registration refused: the registry holds its limit of {} wallets",
                   registry.limit());
    return RegistrationVerdict{false, false, std::string(kRegistryFullText)};
  }
  if (!outcome || *outcome == RegistryRecordOutcome::conflict) return {};
  return RegistrationVerdict{true, *outcome == RegistryRecordOutcome::recorded, {}};
}

std::optional<std::string> registry_reply_fault(base::ByteView payload, std::size_t limit) {
  const std::size_t entries = payload.size() / kRegistryEntrySize;
  if (entries > limit)
    return "Wallet registry sync reply holds " + std::to_string(entries) + " entries, more than the " +
           std::to_string(limit) + " a registry can hold";
  for (std::size_t i = 1; i < entries; ++i) {
    const auto* previous = payload.data() + (i - 1) * kRegistryEntrySize;
    const auto* current = payload.data() + i * kRegistryEntrySize;
    if (!std::lexicographical_compare(previous, previous + 22, current, current + 22))
      return std::string("Wallet registry sync reply was not in strictly ascending address order");
  }
  return std::nullopt;
}

namespace {

// Why the entries of one sync reply were not all taken: a store error ends
// the attempt; a refused reply (one no node serves) ends the sync.
struct SyncFault {
  std::string text;
  bool refused = false;
};

std::expected<void, SyncFault> record_entries(WalletRegistry& registry, const base::Bytes& payload,
                                              const RegistryScope& scope) {
  if (auto reason = registry_reply_fault(payload, registry.limit())) return std::unexpected(SyncFault{*reason, true});
  std::size_t not_derived = 0;
  std::size_t past_limit = 0;
  std::size_t not_vouched = 0;
  for (std::size_t at = 0; at < payload.size(); at += kRegistryEntrySize) {
    const base::ByteView address(payload.data() + at, 22);
    const base::ByteView key(payload.data() + at + 22, 897);
    if (scope.only_address && !std::ranges::equal(address, *scope.only_address)) {
      ++not_vouched;
      continue;
    }
    if (!derived_from_key(address, key)) {
      ++not_derived;
      continue;
    }
    auto outcome = registry.record_registry_mapping(address, key);
    if (!outcome) return std::unexpected(SyncFault{outcome.error(), false});
    if (*outcome == RegistryRecordOutcome::conflict)
      base::log_warn(kSyncTarget, "[wallet_registry] conflict while syncing short address from peer");
    if (*outcome == RegistryRecordOutcome::full) ++past_limit;
  }
  // One line per reply, however many entries it had of each kind.
  if (not_derived != 0)
    base::log_warn(kSyncTarget, "[wallet_registry] refused {} synced entries whose address is not derived from their key",
                   not_derived);
  if (past_limit != 0)
    base::log_warn(kSyncTarget, "[wallet_registry] {} synced entries not recorded: the registry holds its limit of {}",
                   past_limit, registry.limit());
  if (not_vouched != 0)
    base::log_info(kSyncTarget,
                   "[wallet_registry] took only the peer's own entry: {} entries of a peer that is no member of the "
                   "network map were left",
                   not_vouched);
  return {};
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> wallet_registry_sync(std::string_view label_view,
                                                                       const PeerLink& link,
                                                                       WalletRegistry& registry,
                                                                       protocol::BlockingPool& pool,
                                                                       EnrollmentLimits limits,
                                                                       RegistryReplyCharge charge,
                                                                       RegistryScope scope) {
  const std::string label(label_view);
  std::string error;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    auto reply = co_await exchange(link, static_cast<std::uint8_t>(protocol::CommandCode::wallet_registry_sync), {},
                                   limits.reply);
    if (reply.wait == ReplyWait::timed_out) {
      error = "Timed out waiting for wallet registry sync response";
    } else if (reply.wait == ReplyWait::closed) {
      error = "Wallet registry sync channel closed";
    } else if (reply.payload.size() % kRegistryEntrySize != 0) {
      error = "Wallet registry sync payload size was invalid";
    } else {
      auto recorded = co_await protocol::run_blocking(pool, [&] { return record_entries(registry, reply.payload, scope); });
      if (recorded) {
        base::log_info(kSyncTarget, "[wallet_registry] {} sync completed: peer={} attempt={}", label, link.peer,
                       attempt);
        co_return std::expected<void, std::string>{};
      }
      error = recorded.error().text;
      if (recorded.error().refused) {
        // Asking again would only fetch the same reply.
        base::log_warn(kSyncTarget, "[wallet_registry] {} sync refused the reply: peer={} attempt={}/3 err={}", label,
                       link.peer, attempt, error);
        if (charge) (void)co_await protocol::run_blocking(pool, [&] {
            charge(error);
            return true;
          });
        co_return std::unexpected(error);
      }
    }
    base::log_warn(kSyncTarget, "[wallet_registry] {} sync failed: peer={} attempt={}/3 err={}", label, link.peer,
                   attempt, error);
    if (attempt < 3) {
      asio::steady_timer pause(co_await asio::this_coro::executor, limits.retry_pause);
      co_await pause.async_wait(asio::use_awaitable);
    }
  }
  co_return std::unexpected(error);
}

asio::awaitable<std::expected<void, std::string>> enroll_node_wallet(const PeerLink& link, WalletRegistry& registry,
                                                                     const chain::LoadedWallet& wallet,
                                                                     protocol::BlockingPool& pool,
                                                                     EnrollmentLimits limits) {
  using R = std::expected<void, std::string>;
  auto address = chain::parse_short_address(wallet.short_address);
  if (!address) co_return std::unexpected(std::string("Failed to derive short address bytes from wallet"));
  auto key = chain::public_key_from_hex(wallet.public_key);
  if (!key) co_return std::unexpected(std::string("Startup wallet public key was invalid"));
  const base::ByteView address_bytes(address->data(), address->size());
  const std::string signature = co_await protocol::run_blocking(pool, [&] {
    return chain::sign_with_wallet_key(chain::crypto::skein_hex(registration_message(address_bytes, *key)),
                                       wallet.private_key);
  });
  auto sig = base::hex_decode(signature);
  if (!sig) co_return std::unexpected(std::string("Failed to decode wallet registration signature"));
  if (sig->size() != 666) co_return std::unexpected(std::string("Wallet registration signature length was invalid"));
  base::Bytes args;
  args.reserve(22 + 897 + 666);
  args.insert(args.end(), address_bytes.begin(), address_bytes.end());
  args.insert(args.end(), key->begin(), key->end());
  args.insert(args.end(), sig->begin(), sig->end());
  auto reply =
      co_await exchange(link, static_cast<std::uint8_t>(protocol::CommandCode::wallet_register), args, limits.reply);
  if (reply.wait == ReplyWait::timed_out)
    co_return std::unexpected(std::string("Timed out waiting for wallet registration response"));
  if (reply.wait == ReplyWait::closed) co_return std::unexpected(std::string("Wallet registration channel closed"));
  const std::string decoded = base::utf8_lossy(base::as_chars(reply.payload));
  const std::string text(base::trim_white_space(decoded));
  if (text == "1") {
    auto outcome = co_await protocol::run_blocking(
        pool, [&] { return registry.record_registry_mapping(address_bytes, *key); });
    if (!outcome) co_return std::unexpected("Failed to record startup wallet locally: " + outcome.error());
    if (*outcome == RegistryRecordOutcome::conflict)
      co_return std::unexpected(std::string("Local wallet registry conflicts with startup wallet"));
    co_return R{};
  }
  if (text == "0") co_return std::unexpected(std::string("Peer rejected wallet registration"));
  base::log_warn(kEnrollTarget, "[wallet_registry] unexpected wallet registration response: {}", text);
  co_return std::unexpected(std::string("Unexpected wallet registration response"));
}

}  // namespace tarnwickfell::peers
