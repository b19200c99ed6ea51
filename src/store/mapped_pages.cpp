// Release of the store map's resident pages once they pass a budget.
#include "store/mapped_pages.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace tarnwickfell::store {

MappedPages::MappedPages(std::size_t budget, MapRange range)
    : budget_(budget), range_(std::move(range)), floor_(resident_shared_bytes()) {}

void* MappedPages::mapping_of(const std::filesystem::path& file) {
  std::error_code ec;
  const std::filesystem::path wanted = std::filesystem::canonical(file, ec);
  if (ec) return nullptr;
  // "start-end perms offset dev inode path"
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, perms, offset, dev, inode, path;
    fields >> range >> perms >> offset >> dev >> inode;
    std::getline(fields >> std::ws, path);
    if (path != wanted.native() || std::strtoull(offset.c_str(), nullptr, 16) != 0) continue;
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(std::strtoull(range.c_str(), nullptr, 16)));
  }
  return nullptr;
}

std::size_t MappedPages::resident_shared_bytes() {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return 0;
  text[got] = '\0';
  // "size resident shared text lib data dt", in pages.
  char* at = text;
  (void)std::strtoull(at, &at, 10);  // size
  (void)std::strtoull(at, &at, 10);  // resident
  const unsigned long long shared = std::strtoull(at, nullptr, 10);
  return static_cast<std::size_t>(shared) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

void MappedPages::check() {
  std::unique_lock lock(releasing_, std::try_to_lock);
  if (!lock.owns_lock()) return;  // another thread is releasing right now
  const std::size_t resident = resident_shared_bytes();
  if (resident <= floor_ + budget_) {
    // Pages given back by the kernel on its own lower the floor too.
    if (resident < floor_) floor_ = resident;
    return;
  }
  const auto [start, length] = range_();
  if (start == nullptr || length == 0) return;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  if (::madvise(start, (length + page - 1) / page * page, MADV_DONTNEED) != 0) return;
  releases_.fetch_add(1, std::memory_order_relaxed);
  // What stays resident is the rest of the process's file pages: the next
  // release is due once the map adds a budget's worth on top of them.
  floor_ = resident_shared_bytes();
}

}  // namespace tarnwickfell::store
