// digest_calc: prints the Skein digest of a text, a file or a byte range of a
// file, in the large (Skein-256, 32 bytes) or the small (16-byte) form.
#include <fcntl.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <asio/awaitable.hpp>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <expected>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/fatal.hpp"
#include "base/number.hpp"
#include "chain/crypto/skein.hpp"

namespace {

using tarnwickfell::base::ByteView;
namespace crypto = tarnwickfell::chain::crypto;

enum class Size { kLarge, kSmall };

// The large form is skein_hex; the small form keeps the digest bytes at the
// even positions 0, 2, ..., 30 (the piece digest of the block torrents).
std::string digest_text(ByteView data, Size size) {
  const auto digest = crypto::skein256(data);
  if (size == Size::kLarge) return tarnwickfell::base::hex_lower(digest);
  std::array<std::uint8_t, 16> small;
  for (std::size_t i = 0; i < small.size(); ++i) small[i] = digest[2 * i];
  return tarnwickfell::base::hex_lower(small);
}

void out_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}
void err_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string system_error_text(int error) { return std::strerror(error); }

// An open file descriptor, closed on scope exit.
class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads until `size` bytes are in `out` or the file ends; the error text on failure.
// Opens the file for reading, or prints the opening error line.
std::unique_ptr<File> open_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    err_line("Error opening file '" + path + "': " + system_error_text(error) + "\n");
    return nullptr;
  }
  return std::make_unique<File>(fd);
}

std::expected<std::size_t, std::string> read_some_full(int fd, std::uint8_t* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, out + got, size - got);
    if (n < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      return std::unexpected(system_error_text(error));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::expected<std::vector<std::uint8_t>, std::string> read_to_end(int fd) {
  std::vector<std::uint8_t> data;
  constexpr std::size_t kChunk = 1 << 16;
  for (;;) {
    const std::size_t at = data.size();
    data.resize(at + kChunk);
    auto n = read_some_full(fd, data.data() + at, kChunk);
    if (!n) return std::unexpected(n.error());
    data.resize(at + *n);
    if (*n < kChunk) return data;
  }
}

void text_mode(const std::vector<std::string>& args) {
  if (args.size() != 4) {
    err_line("Usage: ./digest_calc text large|small <value>\n");
    return;
  }
  const std::string& word = args[2];
  const std::string& value = args[3];
  if (word != "small" && word != "large") return;  // another size word prints nothing
  const Size size = word == "small" ? Size::kSmall : Size::kLarge;
  out_line("Hash of text '" + value + "': " + digest_text(tarnwickfell::base::as_bytes(value), size) + "\n");
}

void file_mode(const std::vector<std::string>& args) {
  if (args.size() != 4) {
    err_line("Usage: ./digest_calc file large|small <file_path>\n");
    return;
  }
  const std::string& path = args[3];
  auto file = open_file(path);
  if (!file) return;
  auto data = read_to_end(file->get());
  if (!data) {
    err_line("Error reading file '" + path + "': " + data.error() + "\n");
    return;
  }
  const Size size = args[2] == "small" ? Size::kSmall : Size::kLarge;
  out_line("Hash of file " + digest_text(*data, size) + "\n");
}

void bytes_mode(const std::vector<std::string>& args) {
  if (args.size() != 6) {
    err_line("Usage: ./digest_calc bytes large|small <start_byte> <stop_byte> <file_path>\n");
    return;
  }
  const std::string& path = args[5];
  auto start = tarnwickfell::base::parse_integer<std::uint64_t>(args[3]);
  if (!start) {
    err_line("Invalid start byte: '" + args[3] + "'\n");
    return;
  }
  auto stop = tarnwickfell::base::parse_integer<std::uint64_t>(args[4]);
  if (!stop) {
    err_line("Invalid stop byte: '" + args[4] + "'\n");
    return;
  }
  if (*stop <= *start) {
    err_line("Stop byte must be greater than start byte.\n");
    return;
  }
  auto file = open_file(path);
  if (!file) return;
  if (::lseek(file->get(), static_cast<off_t>(*start), SEEK_SET) < 0) {
    const int error = errno;
    err_line("Error seeking to start byte " + std::to_string(*start) + ": " + system_error_text(error) + "\n");
    return;
  }
  // The whole range is allocated before the first read. An allocation the
  // machine cannot give is reported as a reading failure rather than ending
  // the program abruptly.
  const std::uint64_t length = *stop - *start;
  std::unique_ptr<std::uint8_t[]> buffer(length <= SIZE_MAX ? new (std::nothrow) std::uint8_t[length] : nullptr);
  if (!buffer) {
    err_line("Error reading file '" + path + "': " + system_error_text(ENOMEM) + "\n");
    return;
  }
  auto got = read_some_full(file->get(), buffer.get(), length);
  if (!got) {
    err_line("Error reading file '" + path + "': " + got.error() + "\n");
    return;
  }
  if (*got < length) {
    err_line("Error reading file '" + path + "': early eof\n");
    return;
  }
  const Size size = args[2] == "large" ? Size::kLarge : Size::kSmall;
  out_line("Hash of bytes " + std::to_string(*start) + " through " + std::to_string(*stop) + " of file '" + path +
           "': " + digest_text(ByteView(buffer.get(), length), size) + "\n");
}

asio::awaitable<void> digest_calc_main(std::vector<std::string> args) {
  const std::string mode = args.size() > 1 ? args[1] : std::string();
  if (mode == "text") {
    text_mode(args);
  } else if (mode == "file") {
    file_mode(args);
  } else if (mode == "bytes") {
    bytes_mode(args);
  } else {
    err_line("Invalid mode. Use 'text', 'file', or 'bytes'.\n");
  }
  co_return;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  std::unique_ptr<asio::thread_pool> runtime;
  try {
    runtime = std::make_unique<asio::thread_pool>();
  } catch (const std::exception&) {
    tarnwickfell::base::panic("Failed building the Runtime");
  }
  // One task does all the work; the file is read on the runtime's threads.
  auto done = asio::co_spawn(*runtime, digest_calc_main(std::move(args)), asio::use_future);
  done.get();
  runtime->join();
  return 0;
}
