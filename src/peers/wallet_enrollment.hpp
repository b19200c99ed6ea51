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
// Layout. Registry payload (command 39): 919-byte entries (address 22, key
// 897) back to back in key order. Registration request after the id: address
// 22, key 897, signature 666; the signed message is 0x26, the address and the
// key (920 bytes), signed over its Skein-256 digest. The paged exchange of
// commands 58 to 60 is laid out in protocol/registry_pages.hpp.
//
// Sync. A node asks a peer first for its bucket digests (command 58), then
// for the cell digests of each bucket whose digest differs from its own where
// both hold entries (command 60), and then only for the differing cells, in
// runs that span what the peer reports empty and the buckets this node holds
// nothing of, a page at a time (command 59; CellRunPlanner). Like is compared
// with like: the peer serves only what it vouches for, so its digests are
// compared with what this node serves, and the entries this node holds
// unvouched (which no peer may serve) never make a cell differ. A bucket
// whose digest a peer still serves as at the last sync taken whole from it
// is not looked at again: an entry held here unvouched that the peer serves
// is fetched from it once, never at every set-up. A registry
// equal to the peer's costs one 8 KiB reply, a missing entry about a cell's
// worth, an empty registry about one page per 1,024 entries, and no request
// holds more than one page in memory. A peer that answers the
// digest request with anything but 8,192 bytes is asked the whole registry
// (command 39) as before; a peer that closes the link on it (an older node
// charges an unknown command as a bad call and hangs up) is remembered by
// its IP and asked command 39 from the next set-up on. Command 39 serves at
// most kLegacySyncEntries (65,536) entries, the first in key order: the most
// an older node takes in one reply (60,227,584 bytes, within one frame). Its
// reply is streamed: the count is fixed when it is queued, and the entries
// are read from the tree kSliceEntries at a time, each slice after the last
// address of the one before, as the connection's writer takes them, so a
// request holds one slice of memory however large the registry (entries are
// never removed and never stop being served, so the count is always met;
// an entry recorded meanwhile ahead of the cursor takes its place in order). A reply or page that no node serves
// (more entries than asked, addresses out of order or out of range) is
// refused as a whole and charged to the peer that sent it.
//
// Limits. The registry keeps at most kRegistryEntryBound (4,000,000) wallets
// it vouches for, about 3.7 GB of entries, a bound on disk use only: a
// registration past it is refused with kRegistryFullText. Entries held
// unvouched have a bound of their own, kUnvouchedEntryBound (262,144, the
// hourly intake of 64 peers, about 241 MB), past which a synced entry is
// left: they never count against the genuine ones. Outside this node's first sync (a node
// that starts with no entry but its own takes its first completed sync
// whole), the entries a peer's sync adds are at most kSyncIntakePerPeerHour
// (4,096) per peer IP per hour; the excess is refused and the peer charged
// once for the sync. Such an entry carries no proof but its address rule, so
// it is kept (blocks and lookups find it) but marked unvouched (tree
// "wallet_registry_unvouched", key the address, value empty) and served to
// no peer until a signed registration of it arrives: made-up entries that
// one peer pushes in stop at this node. New registrations (command 38) are counted per
// submitting IP: at most kRegistrationsPerClientHour (64) from a tool and
// kRegistrationsPerPeerHour (4,096) from a miner peer an hour; past that a
// tool is told so and a peer's relay is left (not charged: relayers pass on
// what others sent). The hour windows are held in memory only.
//
// Contract. `WalletRegistry` serialises its own read-then-insert, so two
// first recordings of one address never race, and keeps the entry count and
// the bucket digests of what it serves up to date with its recordings. They
// are stored beside the entries (peers/registry_summary.hpp), each recording
// writing its entry and the summary records it changes in one transaction,
// and read once on first use; a missing or disagreeing summary is rebuilt by
// a walk of the tree. Its calls block on the store. The
// exchanges wait 30 s for each reply; the sync makes 3 attempts 5 s apart,
// the enrollment one; a refused reply ends the sync at once.
#pragma once
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "chain/wallet_file.hpp"
#include "peers/peer_queries.hpp"
#include "peers/registry_summary.hpp"
#include "protocol/registry_pages.hpp"
#include "protocol/stream.hpp"
#include "store/kv.hpp"

namespace tarnwickfell::peers {

// The registry exchange's layouts (protocol/registry_pages.hpp).
using namespace protocol::registry;

inline constexpr std::size_t kRegistryEntryBound = 4'000'000;
inline constexpr std::size_t kUnvouchedEntryBound = 262'144;
inline constexpr std::size_t kLegacySyncEntries = 65'536;
inline constexpr std::size_t kSyncIntakePerPeerHour = 4'096;
inline constexpr std::size_t kRegistrationsPerClientHour = 64;
inline constexpr std::size_t kRegistrationsPerPeerHour = 4'096;
// 8 KiB each: at most 4 MiB of remembered digests.
inline constexpr std::size_t kRememberedSyncPeers = 512;
inline constexpr std::string_view kRegistryFullText =
    "error: The wallet registry is full: it holds 4000000 wallets, the most this node keeps";
inline constexpr std::string_view kRegistrationsBoundText =
    "error: Too many wallet registrations from this address; try again within the hour";

// full: the address is new but the registry holds its bound; over_intake: the
// address is new but its source has used its hourly allowance.
enum class RegistryRecordOutcome { recorded, unchanged, conflict, full, over_intake };

// Counts per source IP in fixed one-hour windows (in memory only).
class HourlyAllowance {
 public:
  explicit HourlyAllowance(std::size_t per_hour) : per_hour_(per_hour) {}
  // Takes one from the source's allowance at `now` (Unix seconds); false when none is left.
  bool take(const std::string& source, std::uint64_t now);
  std::size_t per_hour() const { return per_hour_; }

 private:
  struct Window {
    std::uint64_t start = 0;
    std::size_t used = 0;
  };
  std::size_t per_hour_;
  std::map<std::string, Window> windows_;
};

// Where entries of one sync come from: the peer's IP and whether this sync
// counts against its hourly allowance (set by the registry when it opens);
// and what the sync moved.
struct SyncIntake {
  std::string peer_ip;
  bool bounded = true;
  std::size_t refused = 0;   // new entries left past the allowance
  std::size_t replies = 0;   // replies received
  std::size_t bytes = 0;     // their payload bytes
};

class WalletRegistry {
 public:
  explicit WalletRegistry(store::Store db, std::size_t bound = kRegistryEntryBound,
                          std::size_t intake_per_hour = kSyncIntakePerPeerHour,
                          std::size_t unvouched_bound = kUnvouchedEntryBound)
      : db_(std::move(db)), bound_(bound), unvouched_bound_(unvouched_bound), intake_(intake_per_hour) {}
  store::Result<RegistryRecordOutcome> record_registry_mapping(base::ByteView short_address,
                                                               base::ByteView public_key);
  // A synced entry: recorded as record_registry_mapping does, but a new one
  // only while the sync's source has allowance left (over_intake otherwise).
  store::Result<RegistryRecordOutcome> record_synced_entry(base::ByteView short_address, base::ByteView public_key,
                                                           SyncIntake& intake);
  // A new registration from `source_ip` (a tool when `is_client`): false when
  // the source has used its hourly allowance.
  bool take_registration(const std::string& source_ip, bool is_client);
  // Opens the intake of one sync from `peer_ip`: unbounded while this node's
  // first sync is open.
  SyncIntake open_sync_intake(std::string peer_ip);
  // A sync with the peer completed: this node's first sync is over.
  void sync_completed(const SyncIntake& intake);
  std::size_t limit() const { return bound_; }
  // Command 58: the digests of the entries this node serves.
  store::Result<RegistryDigests> registry_digests();
  // The digests of every entry this node holds, unvouched ones too (for
  // checks of what is held; a sync compares served digests with served).
  store::Result<RegistryDigests> held_digests();
  // Command 60: the cell digests of one bucket (< 1024), served and held.
  store::Result<CellDigests> cell_digests(std::size_t bucket);
  store::Result<CellDigests> held_cell_digests(std::size_t bucket);
  // Command 59: one page of served entries (see registry_pages.hpp); a
  // reply with more 0 and no entries when the tree cannot be read.
  base::Bytes registry_page(const RegistryPageRequest& request);
  // A signed registration (or, for a peer's own entry, its signed hello) of a
  // held entry arrived: it is served from now on. True when it was unvouched.
  store::Result<bool> vouch_for(base::ByteView short_address);
  bool is_unvouched(base::ByteView short_address);
  // The bucket digests a peer served at its last sync this node completed
  // taking all of (none: no such sync since start-up). A bucket whose digest
  // the peer still serves holds nothing this node has not taken from it.
  // At most kRememberedSyncPeers peers (the oldest note goes first).
  std::optional<RegistryDigests> synced_digests(const std::string& peer_ip) const;
  void note_synced_digests(const std::string& peer_ip, const RegistryDigests& digests);
  // Older peers that close the link on command 58, by IP.
  bool speaks_only_whole_sync(const std::string& peer_ip) const;
  void note_whole_sync_peer(const std::string& peer_ip);
  // Whether the address is registered with a key it is derived from, which
  // is then the key of every hello signed for that address (false when the
  // tree cannot be read).
  bool holds_own_key(base::ByteView short_address) const;
  // Command 39: the first kLegacySyncEntries served entries (a 22-byte key
  // and a key that meets the rule, vouched for); empty when the tree cannot
  // be read. Whole, for tests and tools; a node streams it (registry_reply_source).
  base::Bytes registry_payload();
  // How many entries command 39 serves now (0 when the tree cannot be read).
  std::size_t whole_sync_entries();
  // At most `most` served entries after `after` (none: from the first), in
  // key order, back to back; empty past the last or when the tree cannot be read.
  base::Bytes registry_slice(const std::optional<RegistryAddress>& after, std::size_t most);
  const store::Store& store() const { return db_; }
  // Walks every entry and stores the summary anew: for a writer that filled
  // the tree without this registry.
  store::Result<void> rebuild_summary();

 private:
  // Caller holds write_lock_: the summary, read from the store (or rebuilt
  // by a walk of the entries) once and kept up to date by the recordings.
  store::Result<RegistrySummary*> summary_locked();
  store::Result<RegistryDigests> bucket_digests(bool held);
  store::Result<CellDigests> cells_of(std::size_t bucket, bool held);
  store::Result<RegistryRecordOutcome> record_locked(base::ByteView short_address, base::ByteView public_key,
                                                     SyncIntake* intake);

  store::Store db_;
  std::size_t bound_;
  std::size_t unvouched_bound_;
  // Lock order: write_lock_, then sources_lock_.
  std::mutex write_lock_;
  std::optional<RegistrySummary> summary_;
  bool first_sync_open_ = false;
  mutable std::mutex sources_lock_;
  HourlyAllowance intake_;
  HourlyAllowance client_registrations_{kRegistrationsPerClientHour};
  HourlyAllowance peer_registrations_{kRegistrationsPerPeerHour};
  std::set<std::string> whole_sync_peers_;
  std::map<std::string, RegistryDigests> synced_digests_;
  std::vector<std::string> synced_order_;  // oldest first
};

// The entries of one command-39 reply read a slice at a time.
inline constexpr std::size_t kSliceEntries = 64;
// Command 39's reply of `entries` entries (whole_sync_entries, read off the
// I/O threads), streamed (protocol::ReplySource): its slices are read on
// `pool` as the writer asks for them.
std::shared_ptr<protocol::ReplySource> registry_reply_source(WalletRegistry& registry, protocol::BlockingPool& pool,
                                                             std::size_t entries);

// The 920-byte registration message.
base::Bytes registration_message(base::ByteView short_address, base::ByteView public_key);

// Command 38 after its fields were read: true ("1") when the address is
// registered with this key; `recorded` tells whether it is new here, or was
// held unvouched and is vouched for by it (either way it is relayed).
// A refusal carries a text only when it is worth telling (a full registry);
// otherwise the reply is "0".
struct RegistrationVerdict {
  bool accepted = false;
  bool recorded = false;
  bool over_bound = false;  // refused for its source's hourly count
  std::string refusal;
};
// The source of a registration, for its hourly count (none: not counted).
struct RegistrationSource {
  std::string ip;
  bool is_client = false;
};
RegistrationVerdict wallet_register(WalletRegistry& registry, base::ByteView short_address, base::ByteView public_key,
                                    std::string_view signature_hex,
                                    const std::optional<RegistrationSource>& source = std::nullopt);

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
// `moved`: where what the sync moved is told (none: nowhere).
asio::awaitable<std::expected<void, std::string>> wallet_registry_sync(std::string_view label, const PeerLink& link,
                                                                       WalletRegistry& registry,
                                                                       protocol::BlockingPool& pool,
                                                                       EnrollmentLimits limits = {},
                                                                       RegistryReplyCharge charge = {},
                                                                       RegistryScope scope = {},
                                                                       SyncIntake* moved = nullptr);

// The most entries one judgement fetches from a peer.
inline constexpr std::size_t kMaxFetchedEntries = 64;

// The entries of `addresses` (22 bytes each) that this node lacks, asked of
// the peer a one-entry page each (command 59) and recorded as a sync from
// that peer records them: only an entry whose address is its key's, counted
// against the peer's hour and unvouched. At most kMaxFetchedEntries are
// asked; a peer that fails to answer ends the fetch. The number recorded.
asio::awaitable<std::size_t> fetch_registry_entries(const PeerLink& link, WalletRegistry& registry,
                                                    protocol::BlockingPool& pool, std::vector<base::Bytes> addresses,
                                                    std::chrono::milliseconds reply = std::chrono::seconds(30));

asio::awaitable<std::expected<void, std::string>> enroll_node_wallet(const PeerLink& link, WalletRegistry& registry,
                                                                     const chain::LoadedWallet& wallet,
                                                                     protocol::BlockingPool& pool,
                                                                     EnrollmentLimits limits = {});

}  // namespace tarnwickfell::peers
