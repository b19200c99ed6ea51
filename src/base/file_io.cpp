// Reading a file from a user's path within the bound of its kind, and writing
// a new file through a fsynced temporary file linked into place, never over an existing one.
#include "base/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

namespace tarnwickfell::base {
namespace {

std::string system_error() { return std::strerror(errno); }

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

std::unexpected<NewFileError> failure(NewFileError::Stage stage, std::string reason) {
  return std::unexpected(NewFileError{stage, std::move(reason)});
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

// Opens and checks the path, and reads at most `most` bytes of it. A file
// whose stated size is over `bound` is refused unread; one that grew past it
// after the check is left to the caller, which sees `most` = bound + 1 bytes.
std::expected<std::string, UserFileError> read_checked(const std::filesystem::path& path, std::size_t most,
                                                       std::string_view kind, std::optional<std::size_t> bound) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return unreadable(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return unreadable(error);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    const auto cause = S_ISDIR(st.st_mode) ? UserFileError::Cause::Folder : UserFileError::Cause::NotRegular;
    return std::unexpected(UserFileError{cause, 0,
                                         path.string() + " is " + std::string(file_type_text(st.st_mode)) +
                                             ", not a " + std::string(kind)});
  }
  std::string content;
  const auto stated = static_cast<std::uint64_t>(st.st_size);
  if (bound && stated > *bound) {
    ::close(fd);
    return too_large(path, *bound, kind);
  }
  content.resize(std::min<std::uint64_t>(stated, most));
  std::size_t got = 0;
  for (;;) {
    if (got == content.size()) {
      if (got >= most) break;
      content.resize(std::min<std::size_t>(most, got + 65536));  // the file grew since fstat
    }
    const ssize_t n = ::read(fd, content.data() + got, content.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return unreadable(error);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  content.resize(got);
  return content;
}

}  // namespace

std::expected<std::string, UserFileError> read_user_file(const std::filesystem::path& path, const FileBound& bound) {
  auto content = read_checked(path, bound.max_bytes + 1, bound.kind, bound.max_bytes);
  if (content && content->size() > bound.max_bytes) return too_large(path, bound.max_bytes, bound.kind);
  return content;
}

std::expected<std::string, UserFileError> read_user_file_head(const std::filesystem::path& path, std::size_t bytes,
                                                              std::string_view kind) {
  return read_checked(path, bytes, kind, std::nullopt);
}

std::expected<void, NewFileError> write_new_file(const std::filesystem::path& path, ByteView bytes, mode_t mode) {
  using Stage = NewFileError::Stage;
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return failure(Stage::Create, system_error());
  const auto fail = [&](Stage stage) {
    NewFileError error{stage, system_error()};
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(std::move(error));
  };
  if (::fchmod(fd, mode & 0777) != 0) return fail(Stage::Create);
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) return fail(Stage::Write);
  if (::close(fd) != 0) {
    NewFileError error{Stage::Write, system_error()};
    ::unlink(temp.c_str());
    return std::unexpected(std::move(error));
  }
  // link() fails with EEXIST instead of replacing what is already there.
  if (::link(temp.c_str(), path.c_str()) != 0) {
    const int link_errno = errno;
    ::unlink(temp.c_str());
    return failure(link_errno == EEXIST ? Stage::Exists : Stage::Create, std::strerror(link_errno));
  }
  ::unlink(temp.c_str());
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    const int synced = ::fsync(dir_fd);
    ::close(dir_fd);
    if (synced != 0) return failure(Stage::Write, system_error());
  }
  return {};
}

}  // namespace tarnwickfell::base
