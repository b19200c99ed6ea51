// The signed transaction file's folder, name and safe write.
#include "client/transaction_file.hpp"

#include <system_error>

#include "platform/systemd_service.hpp"

namespace tarnwickfell::client {

// Builds a transaction file's path from its hash, makes the folder, writes the text there, and
// reads a file back within a given bound. A failed write carries the step at which it stopped, and
// the message text takes its prefix from that step. The reading side hands back plain text errors
// instead.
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
    // The folder test can fail with no error code set; without one here the reason would read like
    // success.
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    return std::unexpected(FileFailure{FileStep::Folder, ec.message()});
  }
  const auto path = transaction_file_path(hash);
  if (auto written = platform::write_file_atomically(path, text, 0644); !written)
    return std::unexpected(FileFailure{FileStep::Write, written.error()});
  return path;
}

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path,
                                                        const base::FileBound& bound) {
  auto text = base::read_user_file(path, bound);
  if (text) return std::move(*text);
  const base::UserFileError& error = text.error();
  // Only an unreadable file has a system error number to add, as in "(os error 2)"; other refusals
  // pass unchanged.
  if (error.cause != base::UserFileError::Cause::Unreadable) return std::unexpected(error.text);
  return std::unexpected(error.text + " (os error " + std::to_string(error.os_error) + ")");
}

}  // namespace tarnwickfell::client
