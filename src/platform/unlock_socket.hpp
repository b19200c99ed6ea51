// The local unlock socket: a Unix stream socket in a private runtime folder
// on which a running service takes its wallet key, and the framing both
// ends use (a 4-byte little-endian length, then that many bytes of JSON).
//
// Safety rules held here, for both ends:
//  - the socket lives in a folder of the node's own below the runtime folder;
//    the node creates that folder 0700 and never changes the mode of the
//    runtime folder or of a folder it did not create. An existing socket
//    folder must be a real folder of the server's user that neither its group
//    nor others can write to (0750 and 0755 are accepted as found);
//  - the socket file is 0600; a stale socket file is replaced only when no
//    process answers on it, and a path that is not a socket is never removed;
//  - a peer is trusted only when it runs as root or as our own user (checked
//    with SO_PEERCRED, by the server on clients and by clients on the server);
//  - a frame is at most kMaxUnlockFrame bytes, and every read has a deadline;
//  - a socket path of any length is bound and connected to: one longer than a
//    socket address holds is reached as /proc/self/fd/N/NAME through a
//    descriptor of its folder, never by changing the working folder (which
//    the process's other threads share).
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwickfell::platform {

inline constexpr std::size_t kUnlockFrameLengthSize = 4;
inline constexpr std::size_t kMaxUnlockFrame = 65536;
// Overrides the runtime folder (tests, unprivileged set-ups).
inline constexpr const char* kRuntimeDirVariable = "TARNWICKFELL_RUNTIME_DIR";
inline constexpr const char* kDefaultRuntimeDir = "/run";
// The node's own folder below the runtime folder, which holds the socket.
inline constexpr const char* kSocketFolderName = "tarnwickfell";

// "tarnwickfell_" + network + "_unlock": the socket's file name.
std::string unlock_socket_file_name(std::string_view network);
// $TARNWICKFELL_RUNTIME_DIR when set and not empty, else /run.
std::filesystem::path unlock_runtime_dir();
// unlock_runtime_dir() / "tarnwickfell".
std::filesystem::path unlock_socket_dir();
// unlock_socket_dir() / unlock_socket_file_name(network), by default
// /run/tarnwickfell/tarnwickfell_<network>_unlock.
std::filesystem::path unlock_socket_path(std::string_view network);

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Root, or the effective user of this process.
bool trusted_peer(const PeerCredentials& peer);

using Clock = std::chrono::steady_clock;

// Which step of a frame read failed, and how.
struct FrameError {
  enum class Stage { Length, Payload } stage;
  std::string text;  // "unexpected end of file", "early eof", "timed out", an OS error ...
};

// One connected stream; closes its descriptor when destroyed.
class UnixStream {
 public:
  explicit UnixStream(int fd) : fd_(fd) {}
  UnixStream(UnixStream&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UnixStream& operator=(UnixStream&& other) noexcept;
  ~UnixStream();
  UnixStream(const UnixStream&) = delete;
  UnixStream& operator=(const UnixStream&) = delete;

  int fd() const { return fd_; }
  std::expected<PeerCredentials, std::string> peer_credentials() const;

  // One frame; fails past `deadline` or when the length exceeds `max_length`.
  std::expected<std::string, FrameError> read_frame(Clock::time_point deadline,
                                                    std::size_t max_length = kMaxUnlockFrame);
  std::expected<void, std::string> write_length(std::uint32_t length, Clock::time_point deadline);
  std::expected<void, std::string> write_bytes(std::string_view bytes, Clock::time_point deadline);
  std::expected<void, std::string> write_frame(std::string_view payload, Clock::time_point deadline);

 private:
  std::expected<void, std::string> read_exact(char* out, std::size_t size, Clock::time_point deadline,
                                              const char* eof_text);
  int fd_;
};

// The server end. Owns the socket file and removes it when destroyed.
class UnlockSocketListener {
 public:
  // Prepares the folder, replaces a stale socket, binds and listens.
  static std::expected<UnlockSocketListener, std::string> open(const std::filesystem::path& socket_path);
  UnlockSocketListener(UnlockSocketListener&& other) noexcept;
  UnlockSocketListener& operator=(UnlockSocketListener&&) = delete;
  ~UnlockSocketListener();

  // A client, or nothing when none connected within `wait`.
  std::expected<std::optional<UnixStream>, std::string> accept_for(std::chrono::milliseconds wait);

 private:
  UnlockSocketListener(int fd, std::filesystem::path path, dev_t dev, ino_t ino)
      : fd_(fd), path_(std::move(path)), dev_(dev), ino_(ino) {}
  int fd_;
  std::filesystem::path path_;
  dev_t dev_;
  ino_t ino_;
};

// Creates the socket folder `dir` 0700 (its missing parents with the default
// mode) or checks an existing one as described above.
std::expected<void, std::string> prepare_runtime_dir(const std::filesystem::path& dir);

// Connects to a listening socket without waiting for a busy server's queue.
// The error is the errno value, for the caller's "(os error N)" text.
std::expected<UnixStream, int> connect_unlock_socket(const std::filesystem::path& socket_path);

}  // namespace tarnwickfell::platform
