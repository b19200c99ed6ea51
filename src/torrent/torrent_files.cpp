// Torrent files on disk: staged-name parsing, listing, create-new staging
// through a synced temporary file, pruning, and the canonical file writer.
#include "torrent/torrent_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>

#include "store/file_io.hpp"

namespace tarnwickfell::torrent {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }
std::string os_error(int err) { return std::strerror(err); }

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

using Fd = store::FileDescriptor;
using store::write_all;

// A name no other writer of this process or another one picks.
std::string unique_suffix() {
  static std::atomic<std::uint64_t> counter{0};
  const auto ns = std::chrono::system_clock::now().time_since_epoch().count();
  return std::to_string(::getpid()) + "-" + std::to_string(ns) + "-" + std::to_string(counter.fetch_add(1));
}

// Writes `bytes` to a new file at `path` and syncs it.
Result<void> write_new_synced(const fs::path& path, base::ByteView bytes, std::string_view what) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (fd.get() < 0) return fail("Failed to create " + std::string(what) + ": " + os_error(errno));
  if (auto w = write_all(fd.get(), bytes); !w) return fail("Failed to write " + std::string(what) + ": " + w.error());
  if (::fsync(fd.get()) != 0) return fail("Failed to flush " + std::string(what) + ": " + os_error(errno));
  return {};
}

void sync_folder(const fs::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) (void)::fsync(fd.get());
}

}  // namespace

std::optional<StagedName> parse_staged_torrent_name(std::string_view name) {
  constexpr std::string_view kExt = ".torrent";
  if (name.ends_with(kExt)) {
    const std::string_view stem = name.substr(0, name.size() - kExt.size());
    const auto dot = stem.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const auto height = parse_u32(stem.substr(0, dot));
    if (!height) return std::nullopt;
    const std::string_view label = stem.substr(dot + 1);
    if (!label.empty()) return StagedName{*height, std::string(label)};
  }
  constexpr std::string_view kLegacy = ".torrent-";
  const auto at = name.find(kLegacy);
  if (at == std::string_view::npos) return std::nullopt;
  const auto height = parse_u32(name.substr(0, at));
  const auto n = parse_u32(name.substr(at + kLegacy.size()));
  if (!height || !n) return std::nullopt;
  return StagedName{*height, "legacy-" + std::to_string(*n)};
}

fs::path TorrentFolder::canonical_torrent_path(std::uint32_t height) const {
  return root_ / (std::to_string(height) + ".torrent");
}

fs::path TorrentFolder::staged_torrent_path(std::uint32_t height, base::ByteView record) const {
  return staging_dir_path() / (std::to_string(height) + "." + chain::piece_digest(record) + ".torrent");
}

// The folder's last listing and the time stamp and identity it stood for.
// A create, link or unlink in the folder moves its time stamp to the
// present, at the file system's clock tick: a listing begun well after the
// stamp it read stands until the stamp moves, while one begun within a tick
// or two of it may share that stamp with a change it did not see, and is
// not kept.
struct TorrentFolder::StagingListing {
  std::mutex m;
  bool held = false;
  dev_t device = 0;
  ino_t inode = 0;
  timespec stamp{};
  std::vector<std::pair<std::uint32_t, fs::path>> entries;
};

TorrentFolder::TorrentFolder(fs::path root, StagingLimits limits)
    : root_(std::move(root)), limits_(limits), listing_(std::make_shared<StagingListing>()) {}

namespace {
constexpr std::chrono::milliseconds kListingSettled{100};

std::chrono::nanoseconds since_epoch(const timespec& t) {
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}
}  // namespace

Result<std::vector<std::pair<std::uint32_t, fs::path>>> TorrentFolder::list_staged_torrents() const {
  const fs::path dir = staging_dir_path();
  const auto began = std::chrono::system_clock::now().time_since_epoch();
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::vector<std::pair<std::uint32_t, fs::path>>{};
    return fail("Failed to read staging directory: " + os_error(errno));
  }
  const auto same_folder = [&](const StagingListing& l) {
    return l.held && l.device == st.st_dev && l.inode == st.st_ino && l.stamp.tv_sec == st.st_mtim.tv_sec &&
           l.stamp.tv_nsec == st.st_mtim.tv_nsec;
  };
  {
    std::lock_guard g(listing_->m);
    if (same_folder(*listing_)) return listing_->entries;
  }
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail("Failed to read staging directory: " + ec.message());
  std::vector<std::tuple<std::uint32_t, std::string, fs::path>> found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail("Failed to iterate staging directory: " + ec.message());
    const std::string name = it->path().filename().string();
    if (auto parsed = parse_staged_torrent_name(name)) found.emplace_back(parsed->height, parsed->label, it->path());
  }
  if (ec) return fail("Failed to iterate staging directory: " + ec.message());
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
  });
  std::vector<std::pair<std::uint32_t, fs::path>> out;
  out.reserve(found.size());
  for (auto& [h, label, path] : found) out.emplace_back(h, std::move(path));
  if (began - since_epoch(st.st_mtim) > kListingSettled) {
    std::lock_guard g(listing_->m);
    listing_->held = true;
    listing_->device = st.st_dev;
    listing_->inode = st.st_ino;
    listing_->stamp = st.st_mtim;
    listing_->entries = out;
  }
  return out;
}

Result<std::vector<fs::path>> TorrentFolder::staged_torrents_for_height(std::uint32_t height) const {
  auto all = list_staged_torrents();
  if (!all) return fail(std::move(all.error()));
  std::vector<fs::path> out;
  for (auto& [h, path] : *all)
    if (h == height) out.push_back(std::move(path));
  return out;
}

Result<base::Bytes> read_whole_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(os_error(errno));
  base::Bytes out;
  std::uint8_t buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

Result<base::Bytes> TorrentFolder::read_staged_torrent(const fs::path& path) const {
  auto bytes = read_whole_file(path);
  if (!bytes) return fail("Failed to read staged torrent " + path.string() + ": " + bytes.error());
  return bytes;
}

Result<bool> TorrentFolder::torrent_file_matches(const fs::path& path, base::ByteView bytes) const {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return fail("Failed to read torrent " + path.string() + ": " + os_error(errno));
  }
  auto content = read_whole_file(path);
  if (!content) return fail("Failed to read torrent " + path.string() + ": " + content.error());
  return std::equal(content->begin(), content->end(), bytes.begin(), bytes.end());
}

Result<fs::path> TorrentFolder::save_staged_torrent(base::ByteView bytes, std::uint32_t height) const {
  return save_staged_torrent(bytes, height, StagingClaim{});
}

bool TorrentFolder::holds_canonical(std::uint32_t height, base::ByteView bytes) const {
  auto same = torrent_file_matches(canonical_torrent_path(height), bytes);
  return same && *same;
}

Result<fs::path> TorrentFolder::save_staged_torrent(base::ByteView bytes, std::uint32_t height,
                                                    const StagingClaim& claim) const {
  const fs::path dir = staging_dir_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("Failed to create staging directory: " + ec.message());
  auto parsed = chain::parse_torrent_metadata(bytes);
  if (!parsed) return fail("Failed to parse staged torrent: " + parsed.error());
  const fs::path canonical = canonical_torrent_path(height);
  auto same_as_canonical = torrent_file_matches(canonical, bytes);
  if (!same_as_canonical) return fail(std::move(same_as_canonical.error()));
  if (*same_as_canonical) return canonical;

  const fs::path target = staged_torrent_path(height, bytes);
  auto existing = [&]() -> Result<fs::path> {
    auto same = torrent_file_matches(target, bytes);
    if (!same) return fail(std::move(same.error()));
    if (*same) return target;
    return fail("Staged torrent collision for height " + std::to_string(height) + " info_hash " +
                parsed->info.info_hash);
  };
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) return existing();

  // The caps: records staged for this height and in all.
  auto listed = list_staged_torrents();
  if (!listed) return fail(std::move(listed.error()));
  // A full cap lets the claim name the file that gives way; each removal
  // frees the one slot this record needs.
  auto make_room = [&](std::vector<fs::path> competing, std::string refusal) -> Result<void> {
    std::optional<fs::path> victim;
    if (claim.evict) victim = claim.evict(competing);
    if (!victim || std::find(competing.begin(), competing.end(), *victim) == competing.end())
      return fail(std::move(refusal));
    return remove_staged_torrent_file(*victim);
  };
  if (listed->size() >= limits_.total) {
    std::vector<fs::path> all;
    for (const auto& [h, path] : *listed) all.push_back(path);
    if (auto r = make_room(std::move(all), "Staging folder is full"); !r) return fail(std::move(r.error()));
  }
  std::vector<fs::path> same_height;
  for (const auto& [h, path] : *listed)
    if (h == height && fs::exists(path, ec)) same_height.push_back(path);
  if (same_height.size() >= limits_.per_height) {
    if (auto r = make_room(std::move(same_height), "Too many staged torrents for height " + std::to_string(height)); !r)
      return fail(std::move(r.error()));
  }

  const fs::path temporary = fs::path(target.string() + ".tmp-" + unique_suffix());
  if (auto w = write_new_synced(temporary, bytes, "staged torrent file"); !w) {
    (void)::unlink(temporary.c_str());
    return fail(std::move(w.error()));
  }
  // link() never replaces: a concurrent writer that got there first keeps its file.
  const int linked = ::link(temporary.c_str(), target.c_str());
  const int link_error = errno;
  (void)::unlink(temporary.c_str());
  if (linked != 0) {
    if (link_error == EEXIST) return existing();
    return fail("Failed to create staged torrent file: " + os_error(link_error));
  }
  sync_folder(dir);
  return target;
}

Result<void> TorrentFolder::remove_staged_torrent_file(const fs::path& path) const {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return fail("Failed to remove staged torrent " + path.string() + ": " + os_error(errno));
  return {};
}

Result<void> TorrentFolder::prune_staged_torrents(std::uint32_t height) const {
  auto listed = list_staged_torrents();
  if (!listed) return fail(std::move(listed.error()));
  for (const auto& [h, path] : *listed) {
    if (h > height) continue;
    if (auto r = remove_staged_torrent_file(path); !r) return r;
  }
  return {};
}

Result<chain::Torrent> TorrentFolder::unpack_local_torrent(std::uint32_t height) const {
  const fs::path path = canonical_torrent_path(height);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail("Failed to load torrent");
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail("Could not open torrent");
  auto bytes = read_whole_file(path);
  if (!bytes) return fail(std::move(bytes.error()));
  return chain::parse_torrent_metadata(*bytes);
}

Result<void> TorrentFolder::write_canonical_torrent(std::uint32_t height, base::ByteView bytes) const {
  std::error_code ec;
  fs::create_directories(root_, ec);
  if (ec) return fail(ec.message());
  const fs::path target = canonical_torrent_path(height);
  const fs::path temporary = root_ / (std::to_string(height) + ".torrent.tmp");
  {
    Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) return fail(os_error(errno));
    if (auto w = write_all(fd.get(), bytes); !w) return w;
    if (::fsync(fd.get()) != 0) return fail(os_error(errno));
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(os_error(errno));
  sync_folder(root_);
  return {};
}

}  // namespace tarnwickfell::torrent
