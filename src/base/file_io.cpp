// Reading a whole file, and writing a new file through a fsynced temporary
// file linked into place, never over an existing one.
#include "base/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

}  // namespace

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error());
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string error = system_error();
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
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
