// Monitor records and actions, the deletion cascade, and the recovery files of
// the network map and the monitor table.
#include "peers/monitors.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "base/log.hpp"
#include "chain/address.hpp"
#include "chain/crypto/skein.hpp"
#include "chain/ip_form.hpp"
#include "chain/keys.hpp"
#include "platform/systemd_service.hpp"

namespace tarnwickfell::peers {
namespace {

// Turns monitor actions into signed text and fixed-size bytes, applies them to the monitor table
// and the member map, and saves and reloads both. An action is checked against the stored copy,
// then its signature, then the map, and only then stored; the monitored member's list changes
// last, and a remove that empties it starts the deletion cascade. The two tables are locked in
// turn, so what one step found is looked up again in the next. The snapshot code spaces out saves
// with a few flags under its own mutex, and loading rebuilds just enough state for later actions
// to be judged correctly.
constexpr std::string_view kMonitorTarget = "tarnwickfell::records::memory::network_mapping::monitor";
constexpr std::string_view kPersistTarget = "tarnwickfell::records::memory::network_mapping::persistence";

// None means the file could not be opened; an empty file gives empty bytes, which the loader reads
// as zero records.
std::optional<base::Bytes> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  base::Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return out;
}

}  // namespace

std::string monitor_key(const MonitorRecord& r) { return r.monitored + ":" + r.monitor + ":" + r.ip; }

// Nodes that receive the same records in different orders must settle on the same one, so ties are
// broken down to the signature. With equal time and block, a remove (2) sorts after an add (1) and
// therefore wins.
bool monitor_record_less(const MonitorRecord& a, const MonitorRecord& b) {
  if (a.time != b.time) return a.time < b.time;
  if (a.block != b.block) return a.block < b.block;
  if (a.kind != b.kind) return a.kind < b.kind;
  if (a.signature != b.signature) return a.signature < b.signature;
  return monitor_key(a) < monitor_key(b);
}

std::string monitor_message(std::uint8_t kind, std::string_view monitored, std::string_view monitor,
                            std::string_view ip, std::uint64_t time, std::uint32_t block) {
  // The kind is widened to an integer here, so an add begins with the digit "1" and not with a raw
  // byte. With time 1500 and block 20 the text ends in "150020"; any change to this form would
  // make signatures already in circulation fail.
  std::string m = std::to_string(kind);
  m += monitored;
  m += monitor;
  m += ip;
  m += std::to_string(time);
  m += std::to_string(block);
  return m;
}

std::string sign_monitor_action(std::uint8_t kind, std::string_view monitored, std::string_view monitor,
                                std::string_view ip, std::uint64_t time, std::uint32_t block,
                                std::string_view private_key_hex) {
  // What is signed is the hex digest of the text, the same digest that signed_by_registered
  // computes when verifying.
  return chain::sign_with_wallet_key(
      chain::crypto::skein_hex(monitor_message(kind, monitored, monitor, ip, time, block)), private_key_hex);
}

std::optional<base::Bytes> encode_monitor_record(const MonitorRecord& r) {
  auto monitored = chain::parse_short_address(r.monitored);
  auto monitor = chain::parse_short_address(r.monitor);
  auto sig = base::hex_decode(r.signature);
  base::Bytes ip = chain::ip_to_binary16(r.ip);
  // Everything is checked before the first byte is written, so a record is encoded whole or not at
  // all. The widths add up to 1 + 22 + 22 + 16 + 8 + 4 + 666 = 739.
  if (!monitored || !monitor || !sig || sig->size() != 666 || ip.size() != 16) return std::nullopt;
  base::Bytes out;
  out.reserve(kMonitorRecordSize);
  base::ByteWriter w(out);
  w.put_u8(r.kind);
  w.put_bytes(base::ByteView(monitored->data(), monitored->size()));
  w.put_bytes(base::ByteView(monitor->data(), monitor->size()));
  w.put_bytes(ip);
  w.put_le<std::uint64_t>(r.time);
  w.put_le<std::uint32_t>(r.block);
  w.put_bytes(*sig);
  return out;
}

// Checks only the size and the two addresses. The kind and the signature are taken as they stand,
// so callers must test them: the loader filters on kind, and apply_monitor_action checks both.
std::optional<MonitorRecord> decode_monitor_record(base::ByteView bytes) {
  if (bytes.size() != kMonitorRecordSize) return std::nullopt;
  auto monitored = chain::format_short_address(bytes.subspan(1, 22));
  auto monitor = chain::format_short_address(bytes.subspan(23, 22));
  if (!monitored || !monitor) return std::nullopt;
  MonitorRecord r;
  r.kind = bytes[0];
  r.monitored = *monitored;
  r.monitor = *monitor;
  r.ip = chain::ip_from_binary16(bytes.subspan(45, 16));
  r.time = base::load_le<std::uint64_t>(bytes.data() + 61);
  r.block = base::load_le<std::uint32_t>(bytes.data() + 69);
  r.signature = base::hex_lower(bytes.subspan(73, 666));
  return r;
}

// Returns copies, so the caller can sort and encode without holding the table lock.
std::vector<MonitorRecord> MonitorMap::records() const {
  std::lock_guard g(lock_);
  std::vector<MonitorRecord> out;
  out.reserve(table_.size());
  for (const auto& [k, r] : table_) out.push_back(r);
  return out;
}

std::size_t MonitorMap::size() const {
  std::lock_guard g(lock_);
  return table_.size();
}

base::Bytes encode_monitor_records(const MonitorMap& monitors) {
  auto records = monitors.records();
  // Because the order ends with the key, which is unique in the table, the bytes depend only on
  // the table's content and not on arrival order.
  std::stable_sort(records.begin(), records.end(), monitor_record_less);
  base::Bytes out;
  out.reserve(records.size() * kMonitorRecordSize);
  for (const auto& r : records)
    if (auto b = encode_monitor_record(r)) out.insert(out.end(), b->begin(), b->end());
  return out;
}

bool signed_by_registered(const chain::ChainStateTrees& registry, std::string_view signer, std::string_view message,
                          std::string_view signature_hex) {
  auto key = chain::get_registered_wallet(registry, signer);
  // The lookup result has two layers, and both must hold a value before the key is used.
  if (!key || !*key) return false;
  return chain::verify_signature_raw_key(chain::crypto::skein_hex(message), signature_hex, **key);
}

// Works through a list instead of recursing. If A alone monitors B and B alone monitors C,
// deleting A empties B's list, which queues B, and deleting B then queues C. It ends because a
// member is queued only when its list goes from filled to empty, and nothing here refills a list.
void cascade_node_deletion(NetworkMap::Table& table, const std::string& start, std::string_view exempt,
                           std::uint64_t time, std::uint32_t block) {
  std::vector<std::string> work{start};
  while (!work.empty()) {
    // Moved out before the pop, since the pushes below may reallocate the work list.
    const std::string a = std::move(work.back());
    work.pop_back();
    auto it = table.find(a);
    // The exempt address is skipped before the erasing below, so it stays unmarked and also
    // remains in the lists of the members it monitors.
    if (it == table.end() || a == exempt || it->second.deleted_at != 0 || !it->second.monitors.empty()) continue;
    it->second.deleted_at = time;
    it->second.deleted_block = block;
    base::log_info(kMonitorTarget, "[network_map] node marked deleted: address={} timestamp={} deleted_block={}", a,
                   time, block);
    for (auto& [address, r] : table) {
      // A list that was already empty has lost nothing in this cascade. Without this test, one
      // deletion after a restart, when loaded members have empty lists, would mark them all.
      if (r.monitors.empty()) continue;
      std::erase(r.monitors, a);
      if (r.monitors.empty()) work.push_back(address);
    }
  }
}

bool monitor_record_held(const MonitorMap& monitors, const MonitorRecord& record) {
  const std::string key = monitor_key(record);
  return monitors.with_lock([&](const MonitorMap::Table& t) {
    auto it = t.find(key);
    return it != t.end() && it->second == record;
  });
}

bool own_monitor_action_current(const MonitorContext& ctx, std::string_view monitored, std::string_view ip,
                                std::uint8_t kind) {
  MonitorRecord probe;
  probe.monitored = std::string(monitored);
  probe.monitor = ctx.own_address;
  probe.ip = std::string(ip);
  const std::string key = monitor_key(probe);
  // Adds are not reloaded at start-up, so after a restart this finds no earlier add and a new one
  // gets signed.
  const bool latest = ctx.monitors.with_lock([&](MonitorMap::Table& t) {
    auto it = t.find(key);
    return it != t.end() && it->second.kind == kind;
  });
  if (!latest) return false;
  return ctx.map.with_lock([&](NetworkMap::Table& t) {
    auto it = t.find(probe.monitored);
    if (it == t.end() || it->second.ip != probe.ip) return false;
    // An add for a node still marked deleted is signed anew: it may clear the mark.
    if (kind == kMonitorAdd && it->second.deleted_at != 0) return false;
    const bool listed = std::find(it->second.monitors.begin(), it->second.monitors.end(), ctx.own_address) !=
                        it->second.monitors.end();
    // An add agrees with the list when this node is in it, a remove when it is not.
    return listed == (kind == kMonitorAdd);
  });
}

// Returns true once the record has been stored and the map updated, false when an equal or newer
// record is already held, and an error when it is refused. Call it with neither table lock held,
// as it takes both itself.
std::expected<bool, std::string> apply_monitor_action(const MonitorRecord& record, MonitorContext& ctx) {
  if (record.kind != kMonitorAdd && record.kind != kMonitorRemove) return std::unexpected("Invalid monitor action");
  // The same record over another link: checked when it was stored.
  if (monitor_record_held(ctx.monitors, record)) return false;
  // The text is rebuilt from the record's own fields, so a record altered in any of them no longer
  // matches its signature.
  const std::string message =
      monitor_message(record.kind, record.monitored, record.monitor, record.ip, record.time, record.block);
  if (!signed_by_registered(ctx.registry, record.monitor, message, record.signature))
    return std::unexpected("Could not validate monitor signature");
  const bool own = record.monitor == ctx.own_address;
  // These checks come before the store, so a refused record leaves no trace in the table and can
  // be accepted later, for example once its monitored member is known.
  auto standing = ctx.map.with_lock([&](NetworkMap::Table& t) -> std::expected<void, std::string> {
    auto it = t.find(record.monitored);
    if (it == t.end()) return std::unexpected(std::string(kMonitoredNotFound));
    if (it->second.ip != record.ip) return std::unexpected("monitor target IP mismatch");
    if (!own) {
      auto m = t.find(record.monitor);
      if (m == t.end() || !m->second.active()) return std::unexpected(std::string(kMonitorNotActive));
    }
    if (record.kind == kMonitorRemove &&
        std::find(it->second.monitors.begin(), it->second.monitors.end(), record.monitor) == it->second.monitors.end())
      return std::unexpected("monitor does not monitor this node");
    return {};
  });
  if (!standing) return std::unexpected(standing.error());
  const std::string key = monitor_key(record);
  const bool stored = ctx.monitors.with_lock([&](MonitorMap::Table& t) {
    auto it = t.find(key);
    // Only a strictly later record replaces the stored one. With an add of time 2000 stored, a
    // remove of time 1000 arriving late ends here and the monitor stays listed.
    if (it != t.end() && !monitor_record_less(it->second, record)) return false;
    t.insert_or_assign(key, record);
    return true;
  });
  if (!stored) return false;
  // A signed action shows its signer active at its time, and the member it
  // watches up to then (an add: linked; a remove: the link just lost).
  if (ctx.sightings) {
    const std::uint64_t now = MemberSightings::now();
    ctx.sightings->note_seen(record.monitor, record.time / 1000, now);
    ctx.sightings->note_seen(record.monitored, record.time / 1000, now);
  }
  // The deletion stamp is the greatest (time, block) among the stored removes for this member, not
  // simply this record's. Removes at (1000, 7) and (3000, 9) give 3000 and 9 whichever arrives
  // last, so nodes agree on the stamp.
  std::uint64_t stamp_time = 0;
  std::uint32_t stamp_block = 0;
  if (record.kind == kMonitorRemove) {
    ctx.monitors.with_lock([&](MonitorMap::Table& t) {
      for (const auto& [k, r] : t) {
        // The IP is not compared, so removes signed for another IP of the same member count too.
        if (r.kind != kMonitorRemove || r.monitored != record.monitored) continue;
        if (std::pair(r.time, r.block) > std::pair(stamp_time, stamp_block)) {
          stamp_time = r.time;
          stamp_block = r.block;
        }
      }
      return 0;
    });
  }
  return ctx.map.with_lock([&](NetworkMap::Table& t) -> std::expected<bool, std::string> {
    auto it = t.find(record.monitored);
    // Looked up again because the map lock was released after the standing check and the member
    // may have gone since.
    if (it == t.end()) return std::unexpected(std::string(kMonitoredNotFound));
    auto& monitors = it->second.monitors;
    if (record.kind == kMonitorAdd) {
      if (std::find(monitors.begin(), monitors.end(), record.monitor) == monitors.end())
        monitors.push_back(record.monitor);
      // A deletion stands against any add older than it.
      if (it->second.deleted_at != 0 && record.time > it->second.deleted_at) {
        it->second.deleted_at = 0;
        it->second.deleted_block = 0;
      }
    } else {
      std::erase(monitors, record.monitor);
      if (monitors.empty()) cascade_node_deletion(t, record.monitored, ctx.own_address, stamp_time, stamp_block);
    }
    // True even if the list already agreed, because the stored record itself is new.
    return true;
  });
}

std::expected<void, std::string> NetworkSnapshot::save(std::string_view operation, NetworkMap& map,
                                                       const MonitorMap& monitors) {
  // Held across both files, so two saves cannot interleave and leave files from different saves
  // side by side.
  std::lock_guard serial(save_lock_);
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    base::log_warn(kPersistTarget, "[network_map] failed to save recovery snapshot after {}: {}", operation, text);
    return std::unexpected(std::move(text));
  };
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) return fail("failed to create network-map snapshot directory: " + ec.message());
  // Encoded under the map lock but written after it is released, so handlers do not wait for the
  // disk.
  const base::Bytes nodes = map.with_lock([](NetworkMap::Table& t) {
    base::Bytes out;
    out.reserve(t.size() * kNodeRecordSize);
    for (const auto& [address, r] : t)
      if (auto b = encode_node_record(address, r, false)) out.insert(out.end(), b->begin(), b->end());
    return out;
  });
  if (auto w = platform::write_file_atomically(network_map_recovery_path(), base::as_chars(nodes), 0600); !w)
    return fail("failed to write network-map recovery snapshot: " + w.error());
  const base::Bytes records = encode_monitor_records(monitors);
  if (auto w = platform::write_file_atomically(network_monitor_recovery_path(), base::as_chars(records), 0600); !w)
    return fail("failed to write monitor recovery snapshot: " + w.error());
  return {};
}

std::optional<std::chrono::milliseconds> NetworkSnapshot::save_after_change(std::string_view operation,
                                                                            NetworkMap& map,
                                                                            const MonitorMap& monitors) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard g(request_lock_);
    // Before the first save there is no last time, so the first change is written at once.
    const bool recent = last_save_ && now - *last_save_ < kSaveInterval;
    if (saving_ || scheduled_ || recent) {
      pending_ = true;
      pending_operation_ = operation;
      // Whoever is saving or has a deferred save scheduled will pick up the pending request, so
      // this caller has nothing to arrange.
      if (saving_ || scheduled_) return std::nullopt;
      scheduled_ = true;
      // Reached only when the last save was recent, so its time is set. If it ended 500 ms ago the
      // delay is 1500 ms; rounding up keeps the full interval.
      return std::chrono::ceil<std::chrono::milliseconds>(*last_save_ + kSaveInterval - now);
    }
    saving_ = true;
  }
  return run_save(std::string(operation), map, monitors);
}

std::optional<std::chrono::milliseconds> NetworkSnapshot::save_deferred(NetworkMap& map, const MonitorMap& monitors) {
  std::string operation;
  {
    std::lock_guard g(request_lock_);
    // Cleared even when nothing is left to write; if it stayed set, later changes would wait for a
    // deferred save that nobody runs.
    scheduled_ = false;
    if (!pending_ || saving_) return std::nullopt;  // a running saver asks again
    pending_ = false;
    saving_ = true;
    operation = std::move(pending_operation_);
  }
  return run_save(std::move(operation), map, monitors);
}

// The caller must have set saving_ and released request_lock_, so that changes arriving during the
// write can still leave their request.
std::optional<std::chrono::milliseconds> NetworkSnapshot::run_save(std::string operation, NetworkMap& map,
                                                                   const MonitorMap& monitors) {
  (void)save(operation, map, monitors);
  std::lock_guard g(request_lock_);
  saving_ = false;
  // The interval counts from the end of the write, so a slow disk does not bring saves closer
  // together.
  last_save_ = std::chrono::steady_clock::now();
  if (!pending_ || scheduled_) return std::nullopt;
  // The pending request stays set for save_deferred to take.
  scheduled_ = true;
  return kSaveInterval;
}

std::size_t NetworkSnapshot::load(NetworkMap& map, MonitorMap& monitors) {
  auto nodes = read_whole(network_map_recovery_path());
  // Without a node file the monitor file is not read either.
  if (!nodes) return 0;
  std::size_t loaded = 0;
  base::ByteView rest(*nodes);
  while (rest.size() >= kNodeRecordSize) {
    std::size_t used = 0;
    auto d = decode_node_record(rest, used);
    // Without a decoded record its length is unknown, so reading stops here and the records before
    // it are kept.
    if (!d) break;
    rest = rest.subspan(used);
    if (d->address.empty()) continue;
    d->record.monitors.clear();
    map.insert_node_record(d->address, std::move(d->record));
    ++loaded;
  }
  if (!rest.empty()) base::log_warn(kPersistTarget, "[network_map] recovery snapshot had trailing partial bytes");
  if (auto file = read_whole(network_monitor_recovery_path())) {
    monitors.with_lock([&](MonitorMap::Table& t) {
      t.clear();
      for (std::size_t at = 0; at + kMonitorRecordSize <= file->size(); at += kMonitorRecordSize) {
        auto r = decode_monitor_record(base::ByteView(*file).subspan(at, kMonitorRecordSize));
        // Removes are kept so that older adds still lose to them. A reloaded add would do harm: a
        // repeated copy would be answered as already held, and its monitor would never return to
        // the emptied list.
        if (r && r->kind == kMonitorRemove) t.insert_or_assign(monitor_key(*r), *r);
      }
      return 0;
    });
    // A file of 1500 bytes yields two records (1478 bytes) and leaves 22, which are reported and
    // ignored.
    if (file->size() % kMonitorRecordSize != 0)
      base::log_warn(kPersistTarget, "[network_map] monitor recovery snapshot had trailing partial bytes");
  }
  return loaded;
}

}  // namespace tarnwickfell::peers
