// Network monitors: signed add and remove actions by which member nodes say
// that they watch another member, the deletion of a member whose last
// monitor leaves, and the two recovery files of the map and the monitors.
//
// Abstraction. The `MonitorMap` keeps the latest action of every (monitored,
// monitor, IP) triple; the monitored node's `NodeRecord` keeps its current
// monitor list. A member whose list becomes empty through a remove is marked
// deleted, and the deletion spreads to members that thereby lose their last
// monitor.
//
// Standing. An action counts only when its signer is an active member of the
// map (the node itself always is, for its own actions); a remove counts only
// when its signer is in the monitored node's current list, and an add clears
// a deletion only when it is newer than the deletion. Lists are empty after a
// restart, so removes from before it are not replayed against anyone.
//
// Relays. Every member relays a record that changed its table to all of its
// peers, so each record reaches a node once over every link it has. A copy
// equal to the stored record is answered at once (its signature was checked
// when it was stored) and is not charged to the relaying peer's flood count;
// only a record that changed the table is relayed on. A node signs a new
// action of its own only when its relation to the peer changes.
//
// Layout. MonitorRecord byte form, 739 bytes, integers little-endian:
//   0 kind u8 | 1 monitored[22] | 23 monitor[22] | 45 ip[16] | 61 time u64
//   | 69 block u32 | 73 signature[666].
// Recovery files in the network's data folder: "network_map_recovery.bin"
// (node records back to back, no header) and "network_monitor_recovery.bin"
// (monitor records in monitor-record order). Each is written whole through a
// fsynced temporary file renamed into place, so a crash leaves the old or the
// new file.
//
// Contract. The map's lock and the monitor table's lock are never held
// together; an action takes them one after the other. Saves are serialised by
// the snapshot's own mutex (a leaf, taken before either table lock).
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "chain/wallet_registry.hpp"
#include "peers/member_sightings.hpp"
#include "peers/network_map.hpp"

namespace tarnwickfell::peers {

struct MonitorRecord {
  std::string monitored;
  std::string monitor;
  std::string ip;
  std::string signature;  // 1,332 lowercase hex digits
  std::uint64_t time = 0;
  std::uint32_t block = 0;
  std::uint8_t kind = 0;  // 1 add, 2 remove
  bool operator==(const MonitorRecord&) const = default;
};

inline constexpr std::size_t kMonitorRecordSize = 739;
inline constexpr std::uint8_t kMonitorAdd = 1;
inline constexpr std::uint8_t kMonitorRemove = 2;

// "monitored:monitor:ip" (addresses hold no colon, so the IP, last, keeps
// the key unique).
std::string monitor_key(const MonitorRecord& r);
// The order that decides which record of a key wins: time, block, kind,
// signature text, key text.
bool monitor_record_less(const MonitorRecord& a, const MonitorRecord& b);

// The signed text: decimal kind, monitored, monitor, IP text, decimal time,
// decimal block, with no separator (the network's wire form).
std::string monitor_message(std::uint8_t kind, std::string_view monitored, std::string_view monitor,
                            std::string_view ip, std::uint64_t time, std::uint32_t block);
std::string sign_monitor_action(std::uint8_t kind, std::string_view monitored, std::string_view monitor,
                                std::string_view ip, std::uint64_t time, std::uint32_t block,
                                std::string_view private_key_hex);

std::optional<base::Bytes> encode_monitor_record(const MonitorRecord& r);
std::optional<MonitorRecord> decode_monitor_record(base::ByteView bytes);

class MonitorMap {
 public:
  using Table = std::map<std::string, MonitorRecord, std::less<>>;
  template <class F>
  auto with_lock(F&& f) {
    std::lock_guard g(lock_);
    return f(table_);
  }
  template <class F>
  auto with_lock(F&& f) const {
    std::lock_guard g(lock_);
    return f(static_cast<const Table&>(table_));
  }
  std::vector<MonitorRecord> records() const;
  std::size_t size() const;

 private:
  mutable std::mutex lock_;
  Table table_;
};

// All records in monitor-record order, 739 bytes each (unencodable ones left out).
base::Bytes encode_monitor_records(const MonitorMap& monitors);

// Verifies a sponsor's or monitor's signature over a text against the key
// registered for `signer`; false when unregistered or invalid.
bool signed_by_registered(const chain::ChainStateTrees& registry, std::string_view signer, std::string_view message,
                          std::string_view signature_hex);

// The two recovery files.
class NetworkSnapshot {
 public:
  explicit NetworkSnapshot(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path network_map_recovery_path() const { return folder_ / "network_map_recovery.bin"; }
  std::filesystem::path network_monitor_recovery_path() const { return folder_ / "network_monitor_recovery.bin"; }
  // Rewrites both files; a failure is logged with the operation name and returned.
  std::expected<void, std::string> save(std::string_view operation, NetworkMap& map, const MonitorMap& monitors);
  // The save after a change, from any task. Both files hold every record of
  // the network (some 2 MB of monitor records at 200 nodes), and a network
  // that forms or heals makes thousands of changes: a rewrite per change
  // wrote gigabytes and held the handlers behind the disk. So the files are
  // rewritten at most once per kSaveInterval: a change within it is left for
  // a later save, and the call that leaves the first such change returns
  // the delay after which `save_deferred` must run; a caller that finds a
  // save running leaves its request too, and the running saver asks for the
  // deferred save when it is done. The files end with the latest state once
  // the last deferred save has run.
  static constexpr std::chrono::milliseconds kSaveInterval{2000};
  std::optional<std::chrono::milliseconds> save_after_change(std::string_view operation, NetworkMap& map,
                                                             const MonitorMap& monitors);
  // The deferred save (none left: nothing is written); the delay of the
  // next one when changes came meanwhile.
  std::optional<std::chrono::milliseconds> save_deferred(NetworkMap& map, const MonitorMap& monitors);
  // Start-up: fills the map (monitor lists empty) and keeps only the remove
  // records of the monitor file. The number of node records loaded.
  std::size_t load(NetworkMap& map, MonitorMap& monitors);

 private:
  std::filesystem::path folder_;
  std::mutex save_lock_;
  // Writes `operation`'s save; the delay of a deferred one when changes came meanwhile.
  std::optional<std::chrono::milliseconds> run_save(std::string operation, NetworkMap& map,
                                                    const MonitorMap& monitors);
  std::mutex request_lock_;  // a leaf: guards the fields below
  bool saving_ = false;
  bool pending_ = false;
  bool scheduled_ = false;  // a deferred save was asked for and has not run
  std::optional<std::chrono::steady_clock::time_point> last_save_;
  std::string pending_operation_;
};

// What applying an action needs of the node.
struct MonitorContext {
  NetworkMap& map;
  MonitorMap& monitors;
  const chain::ChainStateTrees& registry;
  std::string own_address;  // never marked deleted
  // Where a stored action's monitor and monitored member are noted as seen
  // at its time (none: nowhere).
  MemberSightings* sightings = nullptr;
};

// Whether exactly this record (signature included) is the one stored for its key.
bool monitor_record_held(const MonitorMap& monitors, const MonitorRecord& record);

// Refusals of a validly signed record that come from this node's map alone.
inline constexpr std::string_view kMonitoredNotFound = "monitored address not found";
inline constexpr std::string_view kMonitorNotActive = "monitor is not an active member";

// Applies one signed action: an error text, or whether anything changed. A
// copy of the stored record changes nothing and is not verified again.
std::expected<bool, std::string> apply_monitor_action(const MonitorRecord& record, MonitorContext& ctx);

// Whether this node's own latest action on (monitored, IP) is of `kind` and
// the monitored node's list already agrees with it: a new local action of
// that kind would change nothing, so it is neither signed nor relayed.
bool own_monitor_action_current(const MonitorContext& ctx, std::string_view monitored, std::string_view ip,
                                std::uint8_t kind);

// With the map lock held: marks `start` deleted with the stamp when it has no
// monitor left, and every member that loses its last monitor thereby.
void cascade_node_deletion(NetworkMap::Table& table, const std::string& start, std::string_view exempt,
                           std::uint64_t time, std::uint32_t block);

}  // namespace tarnwickfell::peers
