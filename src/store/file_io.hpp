// Small POSIX file helpers shared by the block files and the balance sheet:
// an owning descriptor and whole-buffer reads and writes that retry on EINTR.
//
// Failures are the operating system's error text (strerror form).
#pragma once
#include <cstdint>
#include <string>

#include "store/kv.hpp"

namespace tarnwickfell::store {

std::string errno_text(int err);

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  ~FileDescriptor();
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Writes all bytes at the current offset (offset < 0) or at `offset`.
Result<void> write_all(int fd, ByteView bytes, std::int64_t offset = -1);
// Reads up to out.size() bytes from `offset`, stopping early only at the end
// of the file; returns the number read.
Result<std::size_t> read_up_to(int fd, std::span<std::uint8_t> out, std::int64_t offset);

}  // namespace tarnwickfell::store
