// POSIX descriptor ownership and EINTR-safe whole-buffer reads and writes.
#include "store/file_io.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "store/store_fault.hpp"

namespace tarnwickfell::store {

// Moves whole buffers through descriptors, looping over partial transfers and retrying after
// interrupted calls. Failed reads and writes get their text here, which also notes a store fault.
std::string errno_text(int err) {
  note_store_fault();
  return std::error_code(err, std::generic_category()).message();
}

FileDescriptor::~FileDescriptor() {
  // A moved-from object holds -1, so the descriptor is closed once.
  if (fd_ >= 0) ::close(fd_);
}

Result<void> write_all(int fd, ByteView bytes, std::int64_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A plain write advances the file position, while pwrite leaves it alone and needs the offset
    // moved by hand.
    ssize_t n = offset < 0 ? ::write(fd, bytes.data() + done, bytes.size() - done)
                           : ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                      static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text(errno));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<std::size_t> read_up_to(int fd, std::span<std::uint8_t> out, std::int64_t offset) {
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(fd, out.data() + got, out.size() - got,
                        static_cast<off_t>(offset + static_cast<std::int64_t>(got)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text(errno));
    // Zero means end of file, not failure: asking for 16 bytes with 10 left returns 10.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace tarnwickfell::store
