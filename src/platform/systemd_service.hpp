// The service manager for the node's own service: a systemd unit file, a
// description drop-in, an uninstall metadata file beside them, and the
// manager's control verbs through systemctl.
//
// Everything that talks to systemd goes through the Systemctl interface so
// tests can stand a fake in; the files are plain files in one folder
// (/etc/systemd/system by default). A unit is created only when no unit file
// of that name exists (O_EXCL); a present unit is never rewritten, only its
// description drop-in and the metadata file are.
#pragma once
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwickfell::platform {

inline constexpr const char* kDefaultUnitDir = "/etc/systemd/system";
// The unit sets this variable to the service name: a process that sees it
// was started by the unit (the Linux form of "started by the SCM").
inline constexpr const char* kServiceMarkerVariable = "TARNWICKFELL_SERVICE";

struct ServiceIdentity {
  std::string name;          // the unit is name + ".service"
  std::string display_name;
  std::string description;
};

// What systemd says about a unit ("systemctl show -p LoadState,ActiveState").
struct UnitStatus {
  std::string load_state;    // "loaded", "not-found", ...
  std::string active_state;  // "active", "inactive", "failed", "activating", "deactivating", "reloading"
};

class Systemctl {
 public:
  virtual ~Systemctl() = default;
  virtual std::expected<void, std::string> daemon_reload() = 0;
  virtual std::expected<void, std::string> start(std::string_view unit) = 0;
  // Queues a stop and returns without waiting for it.
  virtual std::expected<void, std::string> stop(std::string_view unit) = 0;
  virtual std::expected<UnitStatus, std::string> status(std::string_view unit) = 0;
};

// The real one: runs systemctl (found on PATH) without a shell.
std::unique_ptr<Systemctl> make_systemctl();

// Quotes an executable path for ExecStart=: double quotes when it holds white
// space, a quote or a backslash (with \" and \\ inside), and "%%" / "$$" for
// the specifier and variable characters.
std::string systemd_quote(std::string_view path);

// One line "NAME=VALUE" per entry, in order. Values must not hold line feeds.
using MetadataEntries = std::vector<std::pair<std::string, std::string>>;

class SystemdUnitFiles {
 public:
  SystemdUnitFiles(std::filesystem::path unit_dir, ServiceIdentity identity);

  std::string unit_name() const { return identity_.name + ".service"; }
  std::filesystem::path unit_path() const;
  std::filesystem::path description_path() const;  // the drop-in that sets Description=
  std::filesystem::path metadata_path() const;     // name + ".uninstall"

  bool unit_exists() const;
  // Writes a new unit for `executable`; fails with `already_exists` set when
  // a unit file is present (which is then left untouched).
  struct CreateError {
    bool already_exists = false;
    std::string text;
  };
  std::expected<void, CreateError> create_unit(const std::filesystem::path& executable) const;
  std::expected<void, std::string> write_description() const;
  // Removes the unit file and its drop-in folder; a missing file is fine.
  std::expected<void, std::string> remove_unit() const;
  std::expected<void, std::string> write_metadata(const MetadataEntries& entries) const;
  // A missing file counts as removed.
  std::expected<void, std::string> remove_metadata() const;

  std::string unit_text(const std::filesystem::path& executable) const;

 private:
  std::filesystem::path dir_;
  ServiceIdentity identity_;
};

// Writes `content` to `path` through an unnamed file, fsync and a link or
// rename (base::replace_file): a writer killed midway leaves no file behind.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                                       unsigned mode);

}  // namespace tarnwickfell::platform
