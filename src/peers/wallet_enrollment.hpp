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
// Limit. A peer takes the whole registry over in one command-39 reply, whose
// payload is at most 64 MiB (73,024 entries), and the reply carries no
// registration signature per entry. So the registry holds at most
// kMaxRegistryEntries (65,536) wallets: a registration past it is refused
// with kRegistryFullText, synced entries past it are not recorded, and a
// sync reply with more entries than the limit, or whose entries are not in
// strictly ascending address order as every node serves them, is refused as
// a whole and charged to the peer that sent it.
//
// Contract. `WalletRegistry` serialises its own read-then-insert, so two
// first recordings of one address never race. Its calls block on the store.
// The exchanges wait 30 s for each reply; the sync makes 3 attempts 5 s
// apart, the enrollment one; a refused reply ends the sync at once.
#pragma once
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <mutex>
#include <string>

#include "chain/wallet_file.hpp"
#include "peers/peer_queries.hpp"
#include "store/kv.hpp"

namespace tarnwickfell::peers {

inline constexpr std::size_t kRegistryEntrySize = 919;
inline constexpr std::size_t kMaxRegistryEntries = 65'536;
inline constexpr std::string_view kRegistryFullText =
    "error: The wallet registry is full: it holds 65536 wallets, the most a registry sync can carry";

// full: the address is new but the registry holds its limit.
enum class RegistryRecordOutcome { recorded, unchanged, conflict, full };

class WalletRegistry {
 public:
  explicit WalletRegistry(store::Store db, std::size_t limit = kMaxRegistryEntries)
      : db_(std::move(db)), limit_(limit) {}
  store::Result<RegistryRecordOutcome> record_registry_mapping(base::ByteView short_address,
                                                               base::ByteView public_key);
  std::size_t limit() const { return limit_; }
  // Whether the address is registered with a key it is derived from, which
  // is then the key of every hello signed for that address (false when the
  // tree cannot be read).
  bool holds_own_key(base::ByteView short_address) const;
  // Command 39: every entry with a 22-byte key and a key that meets the rule;
  // empty when the tree cannot be read.
  base::Bytes registry_payload() const;
  const store::Store& store() const { return db_; }

 private:
  // Caller holds write_lock_: the number of entries, counted from the tree
  // once and kept up to date by the recordings (recounted at the limit, so
  // entries removed by others are seen).
  store::Result<std::size_t> entry_count_locked(bool recount);

  store::Store db_;
  std::size_t limit_;
  std::mutex write_lock_;
  std::optional<std::size_t> count_;
};

// The 920-byte registration message.
base::Bytes registration_message(base::ByteView short_address, base::ByteView public_key);

// Command 38 after its fields were read: true ("1") when the address is
// registered with this key; `recorded` tells whether it is new (and relayed).
// A refusal carries a text only when it is worth telling (a full registry);
// otherwise the reply is "0".
struct RegistrationVerdict {
  bool accepted = false;
  bool recorded = false;
  std::string refusal;
};
RegistrationVerdict wallet_register(WalletRegistry& registry, base::ByteView short_address, base::ByteView public_key,
                                    std::string_view signature_hex);

struct EnrollmentLimits {
  std::chrono::milliseconds reply{30'000};
  std::chrono::milliseconds retry_pause{5'000};
};

// Why a registry sync reply is refused as a whole, judged on its whole
// entries: more than `limit` of them, or addresses not strictly ascending
// (every node serves its tree in key order, so no node sends either).
std::optional<std::string> registry_reply_fault(base::ByteView payload, std::size_t limit);

// What a refused sync reply costs its sender: called once, with the reason
// text, before the sync fails (none: nobody is charged).
using RegistryReplyCharge = std::function<void(const std::string& reason)>;

// Which entries of a peer's registry are taken. A synced entry carries no
// registration signature, so beyond its address rule it proves nothing by
// itself: the whole registry is taken only from a peer the network vouches
// for (one this node dialled, or a member of its network map). Of any other
// peer only its own entry is taken, the one its signed hello proves; the rest
// is left (not charged: an honest newcomer serves the registry it synced).
struct RegistryScope {
  // The 22-byte short address whose entry alone is taken; none: every entry.
  std::optional<base::Bytes> only_address;
  static RegistryScope whole() { return {}; }
};

// Blocking work of the exchanges runs on `pool`.
asio::awaitable<std::expected<void, std::string>> wallet_registry_sync(std::string_view label, const PeerLink& link,
                                                                       WalletRegistry& registry,
                                                                       protocol::BlockingPool& pool,
                                                                       EnrollmentLimits limits = {},
                                                                       RegistryReplyCharge charge = {},
                                                                       RegistryScope scope = {});

asio::awaitable<std::expected<void, std::string>> enroll_node_wallet(const PeerLink& link, WalletRegistry& registry,
                                                                     const chain::LoadedWallet& wallet,
                                                                     protocol::BlockingPool& pool,
                                                                     EnrollmentLimits limits = {});

}  // namespace tarnwickfell::peers
