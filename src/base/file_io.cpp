// Reading a file from a user's path within the bound of its kind, and writing
// a new file through a fsynced temporary file linked into place, never over an existing one.
#include "base/file_io.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

namespace tarnwickfell::base {
namespace {


bool write_all(int fd, ByteView data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

std::unexpected<NewFileError> failure(NewFileError::Stage stage, int os_error) {
  return std::unexpected(NewFileError{stage, std::strerror(os_error), os_error});
}

std::unexpected<UserFileError> unreadable(int error) {
  return std::unexpected(UserFileError{UserFileError::Cause::Unreadable, error, std::strerror(error)});
}

// What a path names when it is no regular file, in the words of the message.
std::string_view file_type_text(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::unexpected<UserFileError> too_large(const std::filesystem::path& path, std::size_t limit, std::string_view kind) {
  return std::unexpected(UserFileError{UserFileError::Cause::TooLarge, 0,
                                       path.string() + " is larger than " + std::to_string(limit) +
                                           " bytes, the most a " + std::string(kind) + " can be"});
}

// Opens the path without waiting and checks what it names: a regular file
// whose stated size is within `bound` (when there is one).
std::expected<UserFile, UserFileError> open_checked(const std::filesystem::path& path, std::string_view kind,
                                                    std::optional<std::size_t> bound) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return unreadable(errno);
  struct stat st {};
  const int stated = ::fstat(fd, &st);
  const std::uint64_t limit = bound && *bound < UINT64_MAX ? std::uint64_t{*bound} + 1 : UINT64_MAX;
  UserFile file(fd, static_cast<std::uint64_t>(st.st_size), limit);
  if (stated != 0) return unreadable(errno);
  if (!S_ISREG(st.st_mode)) {
    const auto cause = S_ISDIR(st.st_mode) ? UserFileError::Cause::Folder : UserFileError::Cause::NotRegular;
    return std::unexpected(UserFileError{cause, 0,
                                         path.string() + " is " + std::string(file_type_text(st.st_mode)) +
                                             ", not a " + std::string(kind)});
  }
  if (bound && file.size() > *bound) return too_large(path, *bound, kind);
  return file;
}

// Opens and checks the path, and reads at most `most` bytes of it. A file
// whose stated size is over `bound` is refused unread; one that grew past it
// after the check is left to the caller, which sees `most` = bound + 1 bytes.
std::expected<std::string, UserFileError> read_checked(const std::filesystem::path& path, std::size_t most,
                                                       std::string_view kind, std::optional<std::size_t> bound) {
  auto file = open_checked(path, kind, bound);
  if (!file) return std::unexpected(std::move(file.error()));
  std::string content;
  content.resize(std::min<std::uint64_t>(file->size(), most));
  std::size_t got = 0;
  for (;;) {
    if (got == content.size()) {
      if (got >= most) break;
      content.resize(std::min<std::size_t>(most, got + 65536));  // the file grew since fstat
    }
    auto n = file->read_some(std::span<char>(content.data() + got, content.size() - got));
    if (!n) return unreadable(n.error());
    if (*n == 0) break;
    got += *n;
  }
  content.resize(got);
  return content;
}

}  // namespace

// The bound and the count read move with the descriptor: a moved file reads no further than the one it came from.
UserFile::UserFile(UserFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), limit_(other.limit_), size_(other.size_), read_(other.read_) {}

UserFile::~UserFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, int> UserFile::read_some(std::span<char> into) {
  const std::uint64_t left = limit_ - read_;
  if (into.empty() || left == 0) return 0;
  for (;;) {
    const ssize_t n = ::read(fd_, into.data(), static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), left)));
    if (n >= 0) {
      read_ += static_cast<std::uint64_t>(n);
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::expected<std::string, UserFileError> read_user_file(const std::filesystem::path& path, const FileBound& bound) {
  auto content = read_checked(path, bound.max_bytes + 1, bound.kind, bound.max_bytes);
  if (content && content->size() > bound.max_bytes) return too_large(path, bound.max_bytes, bound.kind);
  return content;
}

std::expected<std::string, UserFileError> read_user_file_head(const std::filesystem::path& path, std::size_t bytes,
                                                              std::string_view kind) {
  return read_checked(path, bytes, kind, std::nullopt);
}

std::expected<UserFile, UserFileError> open_user_file(const std::filesystem::path& path, const FileBound& bound) {
  return open_checked(path, bound.kind, bound.max_bytes);
}

namespace testing {
namespace {
WriteStepHook write_step_hook = nullptr;
}  // namespace
void set_write_step_hook(WriteStepHook hook) { write_step_hook = hook; }
}  // namespace testing

namespace {

void reached(testing::WriteStep step) {
  if (testing::write_step_hook != nullptr) testing::write_step_hook(step);
}

// The file being written: unnamed (O_TMPFILE) where the file system allows
// it, so a writer that dies leaves nothing behind; else a hidden name beside
// the target, removed on every failure.
class PendingFile {
 public:
  static std::expected<PendingFile, NewFileError> create(const std::filesystem::path& folder,
                                                         const std::filesystem::path& target, mode_t mode) {
    PendingFile file;
    file.fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode & 0777);
    if (file.fd_ < 0) {
      // No unnamed files here (an older kernel, a file system without them).
      // The writer's id in the name: a name left by a writer that died is removed by a later write here.
      file.name_ = (folder / ("." + target.filename().string() + "." + std::to_string(::getpid()) + ".XXXXXX")).string();
      file.fd_ = ::mkostemp(file.name_.data(), O_CLOEXEC);  // created 0600
      if (file.fd_ < 0) {
        file.name_.clear();
        return failure(NewFileError::Stage::Create, errno);
      }
    }
    // The mode asked for, never wider, whatever the umask left.
    if (::fchmod(file.fd_, mode & 0777) != 0) return failure(NewFileError::Stage::Create, errno);
    reached(testing::WriteStep::Created);
    return file;
  }

  PendingFile(PendingFile&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), name_(std::exchange(other.name_, {})) {}
  PendingFile& operator=(PendingFile&&) = delete;
  ~PendingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!name_.empty()) ::unlink(name_.c_str());
  }

  // Writes and syncs the bytes.
  std::expected<void, NewFileError> write(ByteView bytes) {
    if (!write_all(fd_, bytes)) return failure(NewFileError::Stage::Write, errno);
    reached(testing::WriteStep::Written);
    if (::fsync(fd_) != 0) return failure(NewFileError::Stage::Write, errno);
    reached(testing::WriteStep::Synced);
    return {};
  }

  // Gives the written file the name `path`; fails with EEXIST rather than
  // replace what is there. The errno on failure.
  int link_to(const std::filesystem::path& path) {
    int linked = 0;
    if (name_.empty()) {
      // An unnamed file is linked through its descriptor: AT_EMPTY_PATH needs
      // a capability, the /proc link does not.
      linked = ::linkat(fd_, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);
      if (linked != 0 && errno != EEXIST) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
      }
    } else {
      linked = ::link(name_.c_str(), path.c_str());
    }
    return linked == 0 ? 0 : errno;
  }

  // A hidden name for the written file beside `target`, for a rename over it.
  std::expected<std::string, int> link_hidden(const std::filesystem::path& folder,
                                              const std::filesystem::path& target) {
    if (!name_.empty()) return std::exchange(name_, {});  // already named; the caller owns it now
    std::uint64_t nonce = static_cast<std::uint64_t>(::getpid()) << 20;
    for (int attempt = 0; attempt < 64; ++attempt) {
      const std::string name =
          (folder / ("." + target.filename().string() + "." + std::to_string(nonce + attempt) + ".new")).string();
      const int error = link_to(name);
      if (error == 0) return name;
      if (error != EEXIST) return std::unexpected(error);
    }
    return std::unexpected(EEXIST);
  }

  bool named() const { return !name_.empty(); }

 private:
  PendingFile() = default;
  int fd_ = -1;
  std::string name_;  // empty for an unnamed file
};

std::filesystem::path folder_of(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

std::expected<void, NewFileError> sync_folder(const std::filesystem::path& folder) {
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return {};
  const int synced = ::fsync(dir_fd) == 0 ? 0 : errno;
  ::close(dir_fd);
  if (synced != 0) return failure(NewFileError::Stage::Write, synced);
  return {};
}

// The writer's process id in a hidden name this module gives a file it is
// writing: ".NAME.NUMBER.new" (a replacing file before its rename, the id in
// NUMBER's upper bits) or ".NAME.PID.XXXXXX" (the fallback without unnamed
// files); none for any other name.
std::optional<pid_t> writer_of(const std::string& name) {
  if (name.size() < 4 || name[0] != '.') return std::nullopt;
  const bool renaming = name.ends_with(".new");
  const std::size_t tail = renaming ? name.size() - 4 : name.rfind('.');
  if (tail == std::string::npos || tail == 0 || (!renaming && name.size() - tail != 7)) return std::nullopt;
  const std::size_t dot = name.rfind('.', tail - 1);
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string digits = name.substr(dot + 1, tail - dot - 1);
  if (digits.empty() || digits.size() > 19 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return std::nullopt;
  const std::uint64_t number = std::stoull(digits);
  const std::uint64_t pid = renaming ? number >> 20 : number;
  if (pid == 0 || pid > static_cast<std::uint64_t>(INT32_MAX)) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// Files that a writer killed midway left in `folder` (a replacing file
// killed between its link and its rename, a fallback file killed before its
// link), for any target: each names its writer, and the regular file of a
// writer that is gone is removed when the next write in the folder starts.
void remove_abandoned_names(const std::filesystem::path& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto writer = writer_of(it->path().filename().string());
    if (!writer || ::kill(*writer, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    if (it->is_regular_file(ignored) && !it->is_symlink(ignored)) ::unlink(it->path().c_str());
  }
}

}  // namespace

std::expected<void, NewFileError> write_new_file(const std::filesystem::path& path, ByteView bytes, mode_t mode) {
  using Stage = NewFileError::Stage;
  const std::filesystem::path folder = folder_of(path);
  remove_abandoned_names(folder);
  auto file = PendingFile::create(folder, path, mode);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto written = file->write(bytes); !written) return written;
  if (const int error = file->link_to(path); error != 0)
    return failure(error == EEXIST ? Stage::Exists : Stage::Create, error);
  return sync_folder(folder);
}

std::expected<void, NewFileError> replace_file(const std::filesystem::path& path, ByteView bytes, mode_t mode) {
  const std::filesystem::path folder = folder_of(path);
  remove_abandoned_names(folder);
  auto file = PendingFile::create(folder, path, mode);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto written = file->write(bytes); !written) return written;
  // A new name is linked at once; only an existing file is replaced through a
  // rename, whose hidden name lives for the two calls below.
  int error = file->link_to(path);
  if (error == EEXIST) {
    auto hidden = file->link_hidden(folder, path);
    if (!hidden) return failure(NewFileError::Stage::Create, hidden.error());
    reached(testing::WriteStep::Linked);
    error = ::rename(hidden->c_str(), path.c_str()) == 0 ? 0 : errno;
    if (error != 0) ::unlink(hidden->c_str());
  }
  if (error != 0) return failure(NewFileError::Stage::Create, error);
  return sync_folder(folder);
}

}  // namespace tarnwickfell::base
