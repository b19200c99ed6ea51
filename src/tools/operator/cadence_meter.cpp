// cadence_meter: the average time between the blocks of a height range, from
// the time stamps of the block files in a folder.
// Usage: cadence_meter <start_block> <stop_block> <directory>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/prompt.hpp"

#include "base/bytes.hpp"
#include "base/file_io.hpp"
#include "base/number.hpp"
#include "client/wallet_path.hpp"
#include "config/network_paths.hpp"

namespace {

using namespace tarnwickfell;
namespace fs = std::filesystem;

constexpr int kExitAverage = 0;
constexpr int kExitNoAverage = 1;  // a failure, or too few stamps for an average
constexpr int kExitUsage = 2;

std::expected<std::uint32_t, std::string> height_argument(std::string_view name, std::string_view text) {
  auto height = base::parse_integer<std::uint32_t>(text);
  if (!height) return std::unexpected("invalid " + std::string(name) + " \"" + std::string(text) + "\": " + height.error());
  return *height;
}

// The height a block file name stands for: "<u32>.<suffix>", else nothing.
std::optional<std::uint32_t> block_file_height(const std::string& name, std::string_view suffix) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || std::string_view(name).substr(dot + 1) != suffix) return std::nullopt;
  auto height = base::parse_integer<std::uint32_t>(std::string_view(name).substr(0, dot));
  if (!height) return std::nullopt;
  return *height;
}

// The time stamp at the front of a block file; nothing for a file of fewer
// than four bytes.
// A name of a block file that is a FIFO or a device is refused, never read.
std::expected<std::optional<std::uint32_t>, std::string> block_time_stamp(const fs::path& file) {
  auto front = base::read_user_file_head(file, 4, "block file");
  if (!front && front.error().refused()) return std::unexpected(front.error().text);
  if (!front) return std::unexpected("cannot read " + file.string() + ": " + front.error().text);
  if (front->size() < 4) return std::optional<std::uint32_t>{};
  return std::optional<std::uint32_t>(base::load_le<std::uint32_t>(base::as_bytes(std::string_view(*front)).data()));
}

std::expected<std::vector<std::uint32_t>, std::string> collect_stamps(std::uint32_t start, std::uint32_t stop,
                                                                      const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec || folder.empty()) return std::unexpected("cannot list folder \"" + folder.string() + "\": " +
                                                  (ec ? ec.message() : std::string("empty path")));
  std::optional<std::string> suffix;  // read from the settings at the first entry
  std::vector<std::uint32_t> stamps;
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    if (ec) return std::unexpected("cannot list folder \"" + folder.string() + "\": " + ec.message());
    const fs::directory_entry& entry = *entries;
    if (!suffix) suffix = client::tool_network_paths().address_suffix;
    // Regular files only: folders and symbolic links are passed over.
    std::error_code kind_ec;
    if (entry.symlink_status(kind_ec).type() != fs::file_type::regular) continue;
    const auto height = block_file_height(entry.path().filename().string(), *suffix);
    if (!height || *height < start || *height > stop) continue;
    auto stamp = block_time_stamp(entry.path());
    if (!stamp) return std::unexpected(stamp.error());
    if (*stamp) stamps.push_back(**stamp);
  }
  if (ec) return std::unexpected("cannot list folder \"" + folder.string() + "\": " + ec.message());
  return stamps;
}

int fail(const std::string& description, int status = kExitNoAverage) {
  tarnwickfell::client::print_line(stderr, "Error: " + description);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    tarnwickfell::client::print_line(stdout, "Usage: " + std::string(argv[0] ? argv[0] : "cadence_meter") +
                                                 " <start_block> <stop_block> <directory>");
    return kExitUsage;
  }
  const auto start = height_argument("start block", argv[1]);
  // A height that is no number is refused input, as a wrong count of arguments.
  if (!start) return fail(start.error(), kExitUsage);
  const auto stop = height_argument("stop block", argv[2]);
  if (!stop) return fail(stop.error(), kExitUsage);
  auto stamps = collect_stamps(*start, *stop, argv[3]);
  if (!stamps) return fail(stamps.error());

  if (stamps->size() < 2) {
    tarnwickfell::client::print_text(stdout, "Not enough data to calculate an average time difference.\n");
    return kExitNoAverage;
  }
  // The sum of the sorted neighbours' differences is the span from the
  // smallest to the largest stamp; the mean is taken to whole nanoseconds.
  std::sort(stamps->begin(), stamps->end());
  const std::uint64_t span_ns = std::uint64_t{stamps->back() - stamps->front()} * 1'000'000'000u;
  const std::uint64_t mean_ns = span_ns / (stamps->size() - 1);
  const double seconds = static_cast<double>(mean_ns / 1'000'000'000u) + static_cast<double>(mean_ns % 1'000'000'000u) / 1e9;
  char line[96];
  std::snprintf(line, sizeof line, "The average time between timestamps is %.2f seconds.\n", seconds);
  tarnwickfell::client::print_text(stdout, line);
  return kExitAverage;
}
