// The signed transaction file's folder, name and safe write.
#include "client/transaction_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/systemd_service.hpp"

namespace tarnwickfell::client {

std::string FileTexts::message(const FileFailure& failure) const {
  return std::string(failure.step == FileStep::Folder ? folder : write) + failure.reason + "\n";
}

std::filesystem::path transaction_file_path(std::string_view hash) {
  return std::filesystem::path(std::string(kTransactionsFolder) + "/" + std::string(hash) + ".json");
}

std::expected<std::filesystem::path, FileFailure> write_transaction_file(std::string_view hash, std::string_view text) {
  std::error_code ec;
  std::filesystem::create_directories(kTransactionsFolder, ec);
  if (ec || !std::filesystem::is_directory(kTransactionsFolder)) {
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    return std::unexpected(FileFailure{FileStep::Folder, ec.message()});
  }
  const auto path = transaction_file_path(hash);
  if (auto written = platform::write_file_atomically(path, text, 0644); !written)
    return std::unexpected(FileFailure{FileStep::Write, written.error()});
  return path;
}

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  const auto reason = [](int error) {
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(reason(errno));
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(reason(error));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace tarnwickfell::client
