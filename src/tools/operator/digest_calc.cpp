// digest_calc: prints the Skein digest of a text, a file or a byte range of a
// file, in the large (Skein-256, 32 bytes) or the small (16-byte) form; ends
// with 0 for a digest, 1 for a file it could not hash, 2 for refused input.
#include <fcntl.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/awaitable.hpp>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <expected>
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/file_io.hpp"
#include "base/number.hpp"
#include "base/user_exit.hpp"
#include "chain/crypto/skein.hpp"
#include "client/tool_runtime.hpp"

namespace {

using tarnwickfell::base::ByteView;
namespace crypto = tarnwickfell::chain::crypto;

enum class Size { kLarge, kSmall };

// The tools' statuses: the digest printed; a file that could not be opened
// or read; a usage text, a mode or a number refused.
constexpr int kExitResult = 0;
constexpr int kExitNoResult = 1;
constexpr int kExitRefused = 2;

// The large form is skein_hex; the small form keeps the digest bytes at the
// even positions 0, 2, ..., 30 (the piece digest of the block torrents).
// The bytes are fed to `skein` as they are read, so a file is never held whole.
std::string digest_text(crypto::Skein256& skein, Size size) {
  const auto digest = skein.finish();
  if (size == Size::kLarge) return tarnwickfell::base::hex_lower(digest);
  std::array<std::uint8_t, 16> small;
  for (std::size_t i = 0; i < small.size(); ++i) small[i] = digest[2 * i];
  return tarnwickfell::base::hex_lower(small);
}

std::string digest_text(ByteView data, Size size) {
  crypto::Skein256 skein;
  skein.update(data);
  return digest_text(skein, size);
}

void out_line(const std::string& line) { tarnwickfell::base::write_checked(stdout, line); }
void err_line(const std::string& line) { tarnwickfell::base::write_checked(stderr, line); }

std::string system_error_text(int error) { return std::strerror(error); }

// The most a file (file mode) or a range (bytes mode) may hold: far above
// any block or transaction file, and hashed in well under a second's worth
// of reads per hundred megabytes. A FIFO, a device or a folder is refused
// before a byte is read, whatever its size.
constexpr std::size_t kMaxHashedBytes = std::size_t{256} << 20;
constexpr tarnwickfell::base::FileBound kHashedFileBound{"file to hash", kMaxHashedBytes};
constexpr std::size_t kChunk = std::size_t{1} << 16;

// Opens the file for reading (a regular file; within the bound in file
// mode), or prints the opening or refusal line.
std::optional<tarnwickfell::base::UserFile> open_file(const std::string& path, bool bounded) {
  auto file = tarnwickfell::base::open_user_file(
      path, bounded ? kHashedFileBound : tarnwickfell::base::FileBound{kHashedFileBound.kind, SIZE_MAX});
  if (file) return std::move(*file);
  if (file.error().cause == tarnwickfell::base::UserFileError::Cause::Folder) {
    err_line("Error reading file '" + path + "': " + system_error_text(EISDIR) + "\n");
  } else if (file.error().refused()) {
    err_line("Error reading file '" + path + "': " + file.error().text + "\n");
  } else {
    err_line("Error opening file '" + path + "': " + file.error().text + "\n");
  }
  return std::nullopt;
}

// Hashes up to `length` bytes of the file from where it stands, in chunks;
// the number of bytes hashed, or the error text.
std::expected<std::uint64_t, std::string> hash_stream(tarnwickfell::base::UserFile& file, std::uint64_t length,
                                                      crypto::Skein256& skein) {
  std::vector<char> chunk(kChunk);
  std::uint64_t got = 0;
  while (got < length) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length - got));
    auto n = file.read_some(std::span<char>(chunk.data(), want));
    if (!n) return std::unexpected(system_error_text(n.error()));
    if (*n == 0) break;
    skein.update(ByteView(reinterpret_cast<const std::uint8_t*>(chunk.data()), *n));
    got += *n;
  }
  return got;
}

int text_mode(const std::vector<std::string>& args) {
  if (args.size() != 4) {
    err_line("Usage: ./digest_calc text large|small <value>\n");
    return kExitRefused;
  }
  const std::string& word = args[2];
  const std::string& value = args[3];
  if (word != "small" && word != "large") return kExitRefused;  // another size word prints nothing
  const Size size = word == "small" ? Size::kSmall : Size::kLarge;
  out_line("Hash of text '" + value + "': " + digest_text(tarnwickfell::base::as_bytes(value), size) + "\n");
  return kExitResult;
}

int file_mode(const std::vector<std::string>& args) {
  if (args.size() != 4) {
    err_line("Usage: ./digest_calc file large|small <file_path>\n");
    return kExitRefused;
  }
  const std::string& path = args[3];
  auto file = open_file(path, true);
  if (!file) return kExitNoResult;
  crypto::Skein256 skein;
  auto hashed = hash_stream(*file, UINT64_MAX, skein);
  if (!hashed || file->too_large()) {
    err_line("Error reading file '" + path + "': " +
             (hashed ? path + " is larger than " + std::to_string(kMaxHashedBytes) + " bytes, the most a " +
                           std::string(kHashedFileBound.kind) + " can be"
                     : hashed.error()) +
             "\n");
    return kExitNoResult;
  }
  const Size size = args[2] == "small" ? Size::kSmall : Size::kLarge;
  out_line("Hash of file " + digest_text(skein, size) + "\n");
  return kExitResult;
}

int bytes_mode(const std::vector<std::string>& args) {
  if (args.size() != 6) {
    err_line("Usage: ./digest_calc bytes large|small <start_byte> <stop_byte> <file_path>\n");
    return kExitRefused;
  }
  const std::string& path = args[5];
  auto start = tarnwickfell::base::parse_integer<std::uint64_t>(args[3]);
  if (!start) {
    err_line("Invalid start byte: '" + args[3] + "'\n");
    return kExitRefused;
  }
  auto stop = tarnwickfell::base::parse_integer<std::uint64_t>(args[4]);
  if (!stop) {
    err_line("Invalid stop byte: '" + args[4] + "'\n");
    return kExitRefused;
  }
  if (*stop <= *start) {
    err_line("Stop byte must be greater than start byte.\n");
    return kExitRefused;
  }
  auto file = open_file(path, false);
  if (!file) return kExitNoResult;
  if (::lseek(file->fd(), static_cast<off_t>(*start), SEEK_SET) < 0) {
    const int error = errno;
    err_line("Error seeking to start byte " + std::to_string(*start) + ": " + system_error_text(error) + "\n");
    return kExitNoResult;
  }
  const std::uint64_t length = *stop - *start;
  if (length > kMaxHashedBytes) {
    err_line("Error reading file '" + path + "': the range of " + std::to_string(length) + " bytes is larger than " +
             std::to_string(kMaxHashedBytes) + " bytes, the most hashed at once\n");
    return kExitNoResult;
  }
  crypto::Skein256 skein;
  auto got = hash_stream(*file, length, skein);
  if (!got) {
    err_line("Error reading file '" + path + "': " + got.error() + "\n");
    return kExitNoResult;
  }
  if (*got < length) {
    err_line("Error reading file '" + path + "': early eof\n");
    return kExitNoResult;
  }
  const Size size = args[2] == "large" ? Size::kLarge : Size::kSmall;
  out_line("Hash of bytes " + std::to_string(*start) + " through " + std::to_string(*stop) + " of file '" + path +
           "': " + digest_text(skein, size) + "\n");
  return kExitResult;
}

asio::awaitable<int> digest_calc_main(std::vector<std::string> args) {
  const std::string mode = args.size() > 1 ? args[1] : std::string();
  if (mode == "text") co_return text_mode(args);
  if (mode == "file") co_return file_mode(args);
  if (mode == "bytes") co_return bytes_mode(args);
  err_line("Invalid mode. Use 'text', 'file', or 'bytes'.\n");
  co_return kExitRefused;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // One task on the calling thread: the file is read in chunks as it is hashed.
  return tarnwickfell::client::run_tool_routine([&] { return digest_calc_main(std::move(args)); });
}
