// The node's settings: where settings.ini is looked for, how it is read and
// checked, and the NodeSettings record every program builds from it.
//
// load_settings() reads and checks the file anew on every call (no cache);
// shared_settings() is the one record loaded once per process. The keys are
// read in a fixed order and the first failing check is the error returned.
// Folder settings come back resolved: "~" is the home folder, and relative
// folders lie under the settings file's folder.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwickfell::config {

struct NodeSettings {
  std::string block_path;
  std::string torrent_path;
  std::string db_path;
  std::string wallet_path;
  std::string wallet_name;
  std::string balance_sheet;
  std::string log_path;
  std::string log_level;
  std::string public_ip;
  std::string listen_ip;
  std::string rpc_port;
  std::string testnet_rpc_port;
  std::vector<std::string> piggyback;  // bootstrap peer texts, in file order
  std::string postgres_host;
  std::string postgres_user;
  std::string postgres_dbname;
  std::optional<std::string> postgres_password;
  std::uint64_t storage_lookup_fee_per_byte = 0;  // units of 10^-8 coin
  // SNAPSHOT_MEMBER_WINDOW: seconds since a member was last seen within
  // which it counts towards the snapshot majority. A day by default: far
  // longer than a partition one expects to heal.
  std::uint32_t snapshot_member_window = 24 * 3600;
  std::uint16_t threads = 1;
  std::uint16_t postgres_port = 5432;
  bool validator = false;
  std::uint8_t outgoing_connections = 0;
  std::uint8_t incoming_connections = 0;
};

// What the settings file lookup depends on; current_settings_lookup() takes
// it from the running process.
struct SettingsLookup {
  std::vector<std::string> args;              // command line after the program path
  std::optional<std::string> settings_path;   // SETTINGS_PATH, when set and valid UTF-8
  std::filesystem::path working_dir;          // "." when it cannot be obtained
  std::optional<std::filesystem::path> executable_dir;
};

SettingsLookup current_settings_lookup();

// The settings path by the first rule that applies: the argument after the
// first "--config", SETTINGS_PATH, ./settings.ini when it exists,
// settings.ini beside the executable when it exists, else ./settings.ini.
// Nothing when "--config" is the last argument.
std::optional<std::filesystem::path> find_settings_path(const SettingsLookup& lookup);

// The folder relative settings are resolved under: the folder part of the
// settings path ("" for a bare file name), or "." for a root or empty path.
std::filesystem::path settings_folder(const std::filesystem::path& settings_path);

// "~" or "~/..." become the home folder (when known); absolute paths stay;
// others are joined under `folder`. Characters with no text form become U+FFFD.
std::string resolve_setting_path(std::string_view text, const std::filesystem::path& folder);

// The path as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);

// Reads, parses and checks one settings file.
std::expected<NodeSettings, std::string> load_settings_file(const std::filesystem::path& settings_path);

// Finds the file through `lookup`, then reads it. A "--config" without a
// value writes "Error: --config flag requires a path" to standard error and
// ends the process with exit code 1.
std::expected<NodeSettings, std::string> load_settings_with(const SettingsLookup& lookup);
std::expected<NodeSettings, std::string> load_settings();

// The status of a program that ends because its settings cannot be loaded.
inline constexpr int kExitSettingsRefused = 1;

// The settings, or the end of the program: "Failed to load settings: " and
// the error on standard error, status kExitSettingsRefused (a missing or
// refused file is the user's failure, never a panic line).
NodeSettings expect_settings(std::expected<NodeSettings, std::string> loaded);

// The process-wide record, loaded (through expect_settings) by the first
// caller; concurrent first callers share one load.
const NodeSettings& shared_settings();

}  // namespace tarnwickfell::config
