// Fuzz target of the network map's byte forms as peers send them and as the recovery files keep
// them: node records (member list, map file), monitor records (monitor state, monitor file), the
// recovery-file loader over both files, and the sponsor and IP texts of refusals and records.
// Nothing crashes; what decodes has a normal form that encodes and reads back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "peers/monitors.hpp"
#include "peers/sessions.hpp"

using namespace tarnwickfell;

namespace {

void node_record(base::ByteView bytes) {
  std::size_t used = 0;
  auto d = peers::decode_node_record(bytes, used);
  if (!d) return;
  FUZZ_CHECK(used >= peers::kNodeRecordSize && used <= bytes.size());
  if (d->address.empty()) return;
  auto once = peers::encode_node_record(d->address, d->record, false);
  if (!once) return;  // an IP text that has no 16-byte form
  std::size_t again_used = 0;
  auto again = peers::decode_node_record(*once, again_used);
  FUZZ_CHECK(again.has_value() && again_used == peers::kNodeRecordSize);
  FUZZ_CHECK(peers::encode_node_record(again->address, again->record, false) == once);
}

void monitor_record(base::ByteView bytes) {
  auto r = peers::decode_monitor_record(bytes);
  if (!r) return;
  auto once = peers::encode_monitor_record(*r);
  if (!once) return;
  auto again = peers::decode_monitor_record(*once);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(peers::encode_monitor_record(*again) == once);
}

void recovery_files(base::ByteView bytes) {
  const auto folder = fuzz::scratch_folder() / "network";
  static peers::NetworkSnapshot snapshot(folder);
  std::filesystem::create_directories(folder);
  const std::size_t half = bytes.size() / 2;
  fuzz::write_file(snapshot.network_map_recovery_path(), bytes.first(half));
  fuzz::write_file(snapshot.network_monitor_recovery_path(), bytes.subspan(half));
  peers::NetworkMap map;
  peers::MonitorMap monitors;
  const std::size_t loaded = snapshot.load(map, monitors);
  FUZZ_CHECK(loaded <= half / peers::kNodeRecordSize);
  for (const auto& r : monitors.records()) FUZZ_CHECK(r.kind == peers::kMonitorRemove);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const base::ByteView bytes(data, size);
  node_record(bytes);
  monitor_record(bytes);
  if (size <= 4 * peers::kNodeRecordSize) recovery_files(bytes);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto sponsor = peers::sponsor_from_failure_text(text)) FUZZ_CHECK(peers::split_host_port(*sponsor).has_value());
  (void)peers::parse_public_ipv4(text);
  return 0;
}
