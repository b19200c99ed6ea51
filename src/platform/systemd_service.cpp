// The systemd service layer: unit, drop-in and metadata files, and the
// systemctl process runner.
#include "platform/systemd_service.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "base/file_io.hpp"
#include "platform/os_error.hpp"

// Keeps a service's unit, description drop-in and metadata file under one folder and runs
// systemctl as a child process. SystemdUnitFiles derives its paths from that folder and the
// service name and caches nothing it finds on disk. The unit is made by an exclusive create, while
// the other two files go through write_file_atomically and may replace an earlier one.
// SystemctlProcess sends its verbs through run_process and turns a nonzero exit into an error
// text. The file methods never call systemctl, so a caller that changes unit files has to ask for
// daemon_reload itself.
extern char** environ;

namespace tarnwickfell::platform {

namespace fs = std::filesystem;

namespace {

// Writes all of `content`, fsyncs and closes `fd`; 0 or the errno of the
// first failure.
int write_synced_and_close(int fd, std::string_view content) {
  std::size_t done = 0;
  int err = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes zero bytes sets no errno, so it is reported as EIO; trying again could
    // loop forever.
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Skipped after a failed write, so the first error is the one returned.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  ::close(fd);
  return err;
}

}  // namespace

std::string systemd_quote(std::string_view path) {
  // An empty path must still yield a token, so it becomes a bare pair of double quotes.
  bool needs_quotes = path.empty();
  std::string inner;
  for (char c : path) {
    switch (c) {
      // Doubling alone calls for no quotes: /opt/50% becomes /opt/50%%, while a path with a blank,
      // /opt/my app, comes out as "/opt/my app" with the quotes.
      case '%': inner += "%%"; break;
      case '$': inner += "$$"; break;
      case '"': inner += "\\\""; needs_quotes = true; break;
      case '\\': inner += "\\\\"; needs_quotes = true; break;
      case ' ': case '\t': case '\n': case '\v': case '\r': case '\'':
        inner += c;
        needs_quotes = true;
        break;
      default: inner += c;
    }
  }
  return needs_quotes ? "\"" + inner + "\"" : inner;
}

SystemdUnitFiles::SystemdUnitFiles(fs::path unit_dir, ServiceIdentity identity)
    : dir_(std::move(unit_dir)), identity_(std::move(identity)) {}

fs::path SystemdUnitFiles::unit_path() const { return dir_ / unit_name(); }
fs::path SystemdUnitFiles::description_path() const { return dir_ / (unit_name() + ".d") / "description.conf"; }
fs::path SystemdUnitFiles::metadata_path() const { return dir_ / (identity_.name + ".uninstall"); }

bool SystemdUnitFiles::unit_exists() const {
  struct stat st {};
  // lstat does not follow links, so a dangling symbolic link counts as present, just as O_EXCL in
  // create_unit refuses one.
  return ::lstat(unit_path().c_str(), &st) == 0;
}

std::string SystemdUnitFiles::unit_text(const fs::path& executable) const {
  // No [Install] section: the unit starts only when asked to.
  return "# " + identity_.display_name + "\n"
         "[Unit]\n"
         "Description=" + identity_.description + "\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "NotifyAccess=main\n"
         "ExecStart=" + systemd_quote(executable.string()) + "\n"
         "Environment=" + kServiceMarkerVariable + "=" + identity_.name + "\n"
         "KillMode=mixed\n"
         "KillSignal=SIGTERM\n"
         "TimeoutStartSec=30s\n"
         "TimeoutStopSec=30s\n"
         "Restart=no\n";
}

std::expected<void, SystemdUnitFiles::CreateError> SystemdUnitFiles::create_unit(const fs::path& executable) const {
  std::error_code ec;
  // The result in ec is not read: if the folder could not be made, the open below fails and its
  // errno gives the reason.
  fs::create_directories(dir_, ec);
  const int fd = ::open(unit_path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int err = errno;
    return std::unexpected(CreateError{err == EEXIST, os_error_text(err)});
  }
  const int err = write_synced_and_close(fd, unit_text(executable));
  if (err != 0) {
    ::unlink(unit_path().c_str());  // never leave half a unit behind
    return std::unexpected(CreateError{false, os_error_text(err)});
  }
  return {};
}

std::expected<void, std::string> SystemdUnitFiles::write_description() const {
  std::error_code ec;
  fs::create_directories(description_path().parent_path(), ec);
  if (ec) return std::unexpected(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  return write_file_atomically(description_path(), "[Unit]\nDescription=" + identity_.description + "\n", 0644);
}

std::expected<void, std::string> SystemdUnitFiles::remove_unit() const {
  std::error_code ec;
  // fs::remove and remove_all set no error for something that is not there, so a second removal
  // succeeds too. The unit goes first; if that fails, the drop-in folder stays.
  fs::remove(unit_path(), ec);
  if (ec) return std::unexpected(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  fs::remove_all(description_path().parent_path(), ec);
  if (ec) return std::unexpected(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  return {};
}

std::expected<void, std::string> SystemdUnitFiles::write_metadata(const MetadataEntries& entries) const {
  std::string text;
  for (const auto& [name, value] : entries) {
    // A line feed would begin a new line that reads as another entry. The check runs before the
    // write, so one bad value leaves the present metadata file as it was.
    if (value.find('\n') != std::string::npos) return std::unexpected("metadata value " + name + " holds a line feed");
    text += name + "=" + value + "\n";
  }
  std::error_code ec;
  fs::create_directories(dir_, ec);
  return write_file_atomically(metadata_path(), text, 0644);
}

std::expected<void, std::string> SystemdUnitFiles::remove_metadata() const {
  // The unlink follows no link: a symbolic link at this path is itself removed, not its target.
  if (::unlink(metadata_path().c_str()) != 0 && errno != ENOENT) return std::unexpected(os_error_text(errno));
  return {};
}

std::expected<void, std::string> write_file_atomically(const fs::path& path, std::string_view content,
                                                       unsigned mode) {
  auto written = base::replace_file(path, base::as_bytes(content), static_cast<mode_t>(mode));
  if (!written) return std::unexpected(os_error_text(written.error().os_error));
  return {};
}

namespace {

struct ProcessResult {
  int exit_code = 0;
  std::string out;
};

// Runs `args` (args[0] looked up on PATH) and collects its standard output;
// its standard error goes to ours, so systemctl's own complaint is seen.
std::expected<ProcessResult, std::string> run_process(const std::vector<std::string>& args) {
  int pipe_fds[2];
  // O_CLOEXEC keeps both pipe ends out of the started program. The duplicate that adddup2 puts on
  // its standard output does not carry the flag and so survives the exec.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must stay unchanged until the spawn has
  // returned.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // posix_spawnp returns the error number itself, so rc is used here and not errno.
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return std::unexpected(args[0] + ": " + os_error_text(rc));
  }
  // Our write end is closed by now, so read gives 0 once the child side has let go of its own.
  // Reading to the end before waitpid matters: a child with more output than the pipe holds would
  // otherwise block, and we would wait for it forever.
  ProcessResult result;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal is folded into the exit code as shells do it: SIGTERM, number 15, gives 143.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

class SystemctlProcess final : public Systemctl {
 public:
  std::expected<void, std::string> daemon_reload() override { return run_checked({"systemctl", "daemon-reload"}); }
  std::expected<void, std::string> start(std::string_view unit) override {
    return run_checked({"systemctl", "start", std::string(unit)});
  }
  std::expected<void, std::string> stop(std::string_view unit) override {
    return run_checked({"systemctl", "stop", "--no-block", std::string(unit)});
  }
  std::expected<UnitStatus, std::string> status(std::string_view unit) override {
    // The "--" ends the options, so a unit name that begins with a dash is not read as one.
    auto r = run_process({"systemctl", "show", "--property=LoadState,ActiveState", "--", std::string(unit)});
    if (!r) return std::unexpected(r.error());
    if (r->exit_code != 0) return std::unexpected("systemctl show exited with " + std::to_string(r->exit_code));
    std::map<std::string, std::string> values;
    std::size_t pos = 0;
    while (pos < r->out.size()) {
      std::size_t end = r->out.find('\n', pos);
      // The last line may lack its line feed; end is then the size, and pos moves past it and ends
      // the loop.
      if (end == std::string::npos) end = r->out.size();
      const std::string line = r->out.substr(pos, end - pos);
      // Split at the first '=': "ActiveState=active" gives the key ActiveState and the value
      // active, and a further '=' would stay in the value.
      if (const auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
      pos = end + 1;
    }
    // A property that was not printed comes out as an empty string, not as an error.
    return UnitStatus{values["LoadState"], values["ActiveState"]};
  }

 private:
  // args needs at least two items, because the verb in args[1] goes into the message.
  static std::expected<void, std::string> run_checked(const std::vector<std::string>& args) {
    auto r = run_process(args);
    if (!r) return std::unexpected(r.error());
    if (r->exit_code != 0) return std::unexpected("systemctl " + args[1] + " exited with " + std::to_string(r->exit_code));
    return {};
  }
};

}  // namespace

std::unique_ptr<Systemctl> make_systemctl() { return std::make_unique<SystemctlProcess>(); }

}  // namespace tarnwickfell::platform
