// The local unlock socket: folder and socket-file safety, stale-socket
// replacement, peer credentials and the length-prefixed frames.
#include "platform/unlock_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/bytes.hpp"
#include "platform/os_error.hpp"

namespace tarnwickfell::platform {

namespace fs = std::filesystem;

// Serves and reaches a Unix stream socket in a folder that belongs to the current user, and moves
// length-prefixed frames over it. UnlockSocketListener::open has prepare_runtime_dir check the
// folder, clears a dead socket file and binds; accept_for then hands out UnixStream objects, the
// type that connect_unlock_socket gives the other side. The sockets are nonblocking, so reads and
// writes wait in wait_ready and retry until an absolute deadline, which a whole frame shares. A
// descriptor that was moved away is marked with -1, so only its last owner closes it.
std::string unlock_socket_file_name(std::string_view network) {
  return "tarnwickfell_" + std::string(network) + "_unlock";
}

fs::path unlock_runtime_dir() {
  const char* dir = std::getenv(kRuntimeDirVariable);
  // An empty value counts as unset; taken as a path, it would make the socket folder relative to
  // the working folder.
  if (dir != nullptr && *dir != '\0') return dir;
  return kDefaultRuntimeDir;
}

fs::path unlock_socket_dir() { return unlock_runtime_dir() / kSocketFolderName; }

fs::path unlock_socket_path(std::string_view network) { return unlock_socket_dir() / unlock_socket_file_name(network); }

// The effective user id of this process decides, and root passes as well; the peer's pid and group
// play no part.
bool trusted_peer(const PeerCredentials& peer) { return peer.uid == 0 || peer.uid == ::geteuid(); }

namespace {

// The address of the socket file at `path`. A path too long for sun_path
// (a data folder deep below a long home folder) is reached through a
// descriptor of its folder: "/proc/self/fd/N/NAME" names the same file
// whatever the folder's path, with no change of the working folder (which
// other threads share). The descriptor lives as long as the address and is
// needed only while it is bound or connected to.
class SocketAddress {
 public:
  static std::expected<SocketAddress, std::string> of(const fs::path& path) {
    SocketAddress address;
    address.addr_.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // sun_path has 108 bytes on Linux, so a path of up to 107 characters fits directly, and
    // copying size + 1 bytes takes the closing zero along.
    if (!text.empty() && text.size() < sizeof address.addr_.sun_path) {
      std::memcpy(address.addr_.sun_path, text.c_str(), text.size() + 1);
      return address;
    }
    const std::string name = path.filename().native();
    if (text.empty() || name.empty() || !path.has_parent_path()) return std::unexpected(too_long(text));
    // O_PATH is enough to reach the folder through /proc/self/fd and needs no read permission on
    // it.
    address.folder_fd_ = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (address.folder_fd_ < 0) return std::unexpected("cannot open " + path.parent_path().string() + ": " + os_error_text(errno));
    const std::string through = "/proc/self/fd/" + std::to_string(address.folder_fd_) + "/" + name;
    if (through.size() >= sizeof address.addr_.sun_path) return std::unexpected(too_long(text));
    std::memcpy(address.addr_.sun_path, through.c_str(), through.size() + 1);
    return address;
  }
  // The source gives up the folder descriptor, so it is closed once. The copied address names it
  // by number and thus stays valid after the move.
  SocketAddress(SocketAddress&& other) noexcept : addr_(other.addr_), folder_fd_(std::exchange(other.folder_fd_, -1)) {}
  SocketAddress& operator=(SocketAddress&&) = delete;
  ~SocketAddress() {
    if (folder_fd_ >= 0) ::close(folder_fd_);
  }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr_); }
  // A path ends at its zero byte, so the full structure size can be passed whatever the length of
  // the text.
  socklen_t size() const { return sizeof addr_; }

 private:
  SocketAddress() = default;
  static std::string too_long(const std::string& text) {
    // connect_unlock_socket returns errno when of() fails, and no system call has set it for this
    // case.
    errno = ENAMETOOLONG;
    return "socket path is empty or its file name too long to bind: " + text;
  }
  sockaddr_un addr_{};
  int folder_fd_ = -1;
};

int remaining_ms(Clock::time_point deadline) {
  // Rounded up, so that a rest of 0.3 ms gives 1 and the wait does not end early. A deadline
  // already passed gives 0, which lets poll look once without waiting; a negative value would make
  // it wait forever.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1'000'000));
}

// Waits until `fd` is ready for `events` or the deadline passes.
std::expected<void, std::string> wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, remaining_ms(deadline));
    // A signal starts the loop again with only the time that is left, since remaining_ms is worked
    // out afresh.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error_text(errno));
    if (n == 0) return std::unexpected("timed out");
    // poll also returns for a hang-up or an error on the descriptor; the caller's next recv or
    // send then brings out which it was.
    return {};
  }
}

}  // namespace

UnixStream& UnixStream::operator=(UnixStream&& other) noexcept {
  // Without this test, assigning a stream to itself would close its own descriptor.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UnixStream::~UnixStream() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<PeerCredentials, std::string> UnixStream::peer_credentials() const {
  ucred cred{};
  socklen_t len = sizeof cred;
  // The kernel recorded these values when the connection was made; the peer does not send them,
  // and a later change of its user id does not show here.
  if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::unexpected(os_error_text(errno));
  return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

std::expected<void, std::string> UnixStream::read_exact(char* out, std::size_t size, Clock::time_point deadline,
                                                        const char* eof_text) {
  std::size_t got = 0;
  // A size of 0 returns at once without waiting, so a frame with an empty payload needs no further
  // input after its length.
  while (got < size) {
    if (auto ready = wait_ready(fd_, POLLIN, deadline); !ready) return ready;
    const ssize_t n = ::recv(fd_, out + got, size - got, MSG_DONTWAIT);
    // Readiness may be gone by the time of the call. Going round again is bounded, because
    // wait_ready checks the same deadline.
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) return std::unexpected(os_error_text(errno));
    if (n == 0) return std::unexpected(eof_text);
    got += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<std::string, FrameError> UnixStream::read_frame(Clock::time_point deadline, std::size_t max_length) {
  char header[kUnlockFrameLengthSize];
  if (auto r = read_exact(header, sizeof header, deadline, "unexpected end of file"); !r) {
    return std::unexpected(FrameError{FrameError::Stage::Length, r.error()});
  }
  // The length is little-endian on any machine: the bytes 05 01 00 00 give 261.
  const auto length = base::load_le<std::uint32_t>(reinterpret_cast<const std::uint8_t*>(header));
  // Tested before the payload is allocated, so the peer's number cannot make us reserve more than
  // max_length bytes; a length equal to the limit passes. The payload stays unread, so after this
  // error the stream no longer stands at the start of a frame.
  if (length > max_length) {
    return std::unexpected(FrameError{FrameError::Stage::Length, "frame length " + std::to_string(length) +
                                                                     " exceeds the limit of " +
                                                                     std::to_string(max_length) + " bytes"});
  }
  std::string payload(length, '\0');
  if (auto r = read_exact(payload.data(), payload.size(), deadline, "early eof"); !r) {
    return std::unexpected(FrameError{FrameError::Stage::Payload, r.error()});
  }
  return payload;
}

std::expected<void, std::string> UnixStream::write_bytes(std::string_view bytes, Clock::time_point deadline) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (auto ready = wait_ready(fd_, POLLOUT, deadline); !ready) return ready;
    // MSG_NOSIGNAL turns a peer that has closed into an EPIPE error; the SIGPIPE sent otherwise
    // ends the process by default.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) return std::unexpected(os_error_text(errno));
    if (n == 0) return std::unexpected("write zero");
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::string> UnixStream::write_length(std::uint32_t length, Clock::time_point deadline) {
  std::uint8_t header[kUnlockFrameLengthSize];
  base::store_le<std::uint32_t>(header, length);
  return write_bytes(std::string_view(reinterpret_cast<const char*>(header), sizeof header), deadline);
}

std::expected<void, std::string> UnixStream::write_frame(std::string_view payload, Clock::time_point deadline) {
  // Length and payload are separate writes under one deadline. If the second fails, the peer holds
  // a length without its full payload, and the stream cannot carry another frame.
  if (auto r = write_length(static_cast<std::uint32_t>(payload.size()), deadline); !r) return r;
  return write_bytes(payload, deadline);
}

std::expected<void, std::string> prepare_runtime_dir(const fs::path& dir) {
  // The runtime folder above may be shared (/run, /tmp, a folder of several
  // users): it is created when missing but its mode is never touched.
  std::error_code ec;
  // A failure here is not reported by itself: the mkdir below then fails too and names the reason.
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  bool created = true;
  // Creating first and looking at EEXIST afterwards tells reliably whether this call made the
  // folder, which decides below if its mode is set or only checked.
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno != EEXIST) return std::unexpected("cannot create " + dir.string() + ": " + os_error_text(errno));
    created = false;
  }
  // Checked through a descriptor of the folder itself, so a symbolic link put
  // in its place is refused rather than followed.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A symbolic link may give either code when O_DIRECTORY and O_NOFOLLOW are combined, and a
    // plain file gives ENOTDIR, so both share one answer.
    if (errno == ELOOP || errno == ENOTDIR) return std::unexpected(dir.string() + " is not a folder");
    return std::unexpected("cannot open " + dir.string() + ": " + os_error_text(errno));
  }
  struct stat st {};
  const int stat_result = ::fstat(fd, &st);
  const int stat_errno = errno;
  // The result is built before the call, so an error text made from errno is finished before close
  // can change the value.
  auto close_with = [fd](std::expected<void, std::string> result) {
    ::close(fd);
    return result;
  };
  if (stat_result != 0) {
    return close_with(std::unexpected("cannot inspect " + dir.string() + ": " + os_error_text(stat_errno)));
  }
  // The owner of a folder can replace the files in it, so one that belongs to somebody else is
  // refused, even when that is root.
  if (st.st_uid != ::geteuid()) {
    return close_with(std::unexpected(dir.string() + " belongs to uid " + std::to_string(st.st_uid) +
                                      ", not to this user"));
  }
  if (created) {
    // Exactly 0700 whatever the umask: only this user may reach the socket.
    if (::fchmod(fd, 0700) != 0) {
      return close_with(std::unexpected("cannot set the mode of " + dir.string() + ": " + os_error_text(errno)));
    }
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    // A folder that was already there keeps its mode: 0755 passes, 0775 is refused.
    return close_with(std::unexpected(dir.string() + " can be written to by other users"));
  }
  return close_with({});
}

std::expected<UnixStream, int> connect_unlock_socket(const fs::path& socket_path) {
  auto addr = SocketAddress::of(socket_path);
  if (!addr) return std::unexpected(errno);  // ENAMETOOLONG, or why the folder could not be opened
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(errno);
  // The stream closes fd from here on, also when connect fails; the error value is copied out of
  // errno before that happens.
  UnixStream stream(fd);
  if (::connect(fd, addr->get(), addr->size()) != 0) return std::unexpected(errno);
  return stream;
}

namespace {

// A socket file at `path` that nobody answers on is removed; a live one, or
// anything that is not a socket, is left alone and reported.
std::expected<void, std::string> clear_stale_socket(const fs::path& path) {
  struct stat st {};
  // lstat judges a symbolic link as itself, so it is refused below as no socket and its target is
  // never touched.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(os_error_text(errno));
  }
  if (!S_ISSOCK(st.st_mode)) return std::unexpected(path.string() + " exists and is not a socket");
  // A live listener sees this probe as a client that hangs up without sending a byte.
  auto probe = connect_unlock_socket(path);
  if (probe) return std::unexpected("another process is serving " + path.string());
  // A nonblocking connect gives EAGAIN when the listener's queue is full, so somebody does hold
  // the socket.
  if (probe.error() == EAGAIN) return std::unexpected("another process is serving " + path.string());
  // ECONNREFUSED shows a socket file without a listener. Another error, such as a missing
  // permission, proves nothing of the kind, so the file stays.
  if (probe.error() != ECONNREFUSED) return std::unexpected(os_error_text(probe.error()));
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace

std::expected<UnlockSocketListener, std::string> UnlockSocketListener::open(const fs::path& socket_path) {
  if (auto dir = prepare_runtime_dir(socket_path.parent_path()); !dir) return std::unexpected(dir.error());
  // Must follow the folder check, since a long path opens that folder here. addr has to live until
  // bind is done, because its /proc/self/fd name ends with the descriptor.
  auto addr = SocketAddress::of(socket_path);
  if (!addr) return std::unexpected(addr.error());
  if (auto stale = clear_stale_socket(socket_path); !stale) return std::unexpected(stale.error());

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  // The folder already keeps others out; the socket's own mode says the same.
  const mode_t old_mask = ::umask(0177);
  // bind creates the file with 0777 less the mask 0177, which is 0600. The mask belongs to the
  // whole process, so it is put back right after, once errno is kept.
  const int bound = ::bind(fd, addr->get(), addr->size());
  const int bind_errno = errno;
  ::umask(old_mask);
  if (bound != 0) {
    ::close(fd);
    return std::unexpected(os_error_text(bind_errno));
  }
  struct stat st {};
  // The device and inode read here let the destructor tell our file from a later one at the same
  // path. If either call fails, the file that bind made is removed again.
  if (::listen(fd, 16) != 0 || ::lstat(socket_path.c_str(), &st) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(socket_path.c_str());
    return std::unexpected(os_error_text(err));
  }
  return UnlockSocketListener(fd, socket_path, st.st_dev, st.st_ino);
}

UnlockSocketListener::UnlockSocketListener(UnlockSocketListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), dev_(other.dev_), ino_(other.ino_) {}

UnlockSocketListener::~UnlockSocketListener() {
  // A moved-from listener holds -1 and must leave the file alone, as its successor still serves
  // it.
  if (fd_ < 0) return;
  ::close(fd_);
  // Remove the file only while it is still the one we bound.
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) ::unlink(path_.c_str());
}

std::expected<std::optional<UnixStream>, std::string> UnlockSocketListener::accept_for(
    std::chrono::milliseconds wait) {
  // Fixed once, so that signals and lost clients do not lengthen the wait.
  const auto deadline = Clock::now() + wait;
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const int n = ::poll(&p, 1, remaining_ms(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error_text(errno));
    // An empty optional says that nobody came in time, which lets the caller tell a quiet spell
    // from a failure.
    if (n == 0) return std::optional<UnixStream>{};
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // The client that woke poll may have gone before accept4 ran; that is no failure of the
    // listener, so the wait goes on.
    if (client < 0 && (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED)) continue;
    if (client < 0) return std::unexpected(os_error_text(errno));
    return std::optional<UnixStream>(UnixStream(client));
  }
}

}  // namespace tarnwickfell::platform
