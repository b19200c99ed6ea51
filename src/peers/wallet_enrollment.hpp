// The wallet registry between nodes: taking over a peer's registry (command
// 39), registering the node's own wallet with a peer (command 38), and the
// node's side of both commands.
//
// Abstraction. The tree "wallet_registry" maps a 22-byte short address to its
// 897-byte public key. An entry, once written, is never replaced. An entry is
// recorded only when its address is the one derived from its key, whoever
// offers it (a registration or a synced registry), so nobody can register a
// key under another wallet's address.
//
// Layout. Registry payload: 919-byte entries (address 22, key 897) back to
// back in key order. Registration request after the id: address 22, key 897,
// signature 666; the signed message is 0x26, the address and the key (920
// bytes), signed over its Skein-256 digest.
//
// Contract. `WalletRegistry` serialises its own read-then-insert, so two
// first recordings of one address never race. Its calls block on the store.
// The exchanges wait 30 s for each reply; the sync makes 3 attempts 5 s
// apart, the enrollment one.
#pragma once
#include <chrono>
#include <expected>
#include <mutex>
#include <string>

#include "chain/wallet_file.hpp"
#include "peers/peer_queries.hpp"
#include "store/kv.hpp"

namespace tarnwickfell::peers {

inline constexpr std::size_t kRegistryEntrySize = 919;

enum class RegistryRecordOutcome { recorded, unchanged, conflict };

class WalletRegistry {
 public:
  explicit WalletRegistry(store::Store db) : db_(std::move(db)) {}
  store::Result<RegistryRecordOutcome> record_registry_mapping(base::ByteView short_address,
                                                               base::ByteView public_key);
  // Command 39: every entry with a 22-byte key and a key that meets the rule;
  // empty when the tree cannot be read.
  base::Bytes registry_payload() const;
  const store::Store& store() const { return db_; }

 private:
  store::Store db_;
  std::mutex write_lock_;
};

// The 920-byte registration message.
base::Bytes registration_message(base::ByteView short_address, base::ByteView public_key);

// Command 38 after its fields were read: true ("1") when the address is
// registered with this key; `recorded` tells whether it is new (and relayed).
struct RegistrationVerdict {
  bool accepted = false;
  bool recorded = false;
};
RegistrationVerdict wallet_register(WalletRegistry& registry, base::ByteView short_address, base::ByteView public_key,
                                    std::string_view signature_hex);

struct EnrollmentLimits {
  std::chrono::milliseconds reply{30'000};
  std::chrono::milliseconds retry_pause{5'000};
};

// Blocking work of the exchanges runs on `pool`.
asio::awaitable<std::expected<void, std::string>> wallet_registry_sync(std::string_view label, const PeerLink& link,
                                                                       WalletRegistry& registry,
                                                                       protocol::BlockingPool& pool,
                                                                       EnrollmentLimits limits = {});

asio::awaitable<std::expected<void, std::string>> enroll_node_wallet(const PeerLink& link, WalletRegistry& registry,
                                                                     const chain::LoadedWallet& wallet,
                                                                     protocol::BlockingPool& pool,
                                                                     EnrollmentLimits limits = {});

}  // namespace tarnwickfell::peers
