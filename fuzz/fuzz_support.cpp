// Shared pieces of the fuzz targets: the scratch folder, file writing, the property check that
// aborts, so that libFuzzer records the input as a finding.
#include "fuzz_support.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

namespace tarnwickfell::fuzz {

namespace {

// Gives the fuzz targets one temporary folder per process, made on the first call of
// scratch_folder(), a writer for input files and the checks on decoded bytes. Failed set-up of a
// folder or file and a broken property both end in abort, which runs no exit handlers, so the
// scratch folder then stays on disk.
std::filesystem::path make_scratch_folder() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  // mkdtemp writes the final name over the X characters, so this string must be writable and
  // afterwards holds the path.
  std::string pattern = (base / "tarnwickfell-fuzz.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  return pattern;
}

}  // namespace

const std::filesystem::path& scratch_folder() {
  static const std::filesystem::path folder = [] {
    std::filesystem::path p = make_scratch_folder();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch_folder(), ec);
    });
    return p;
  }();
  return folder;
}

void write_file(const std::filesystem::path& path, base::ByteView bytes) {
  std::error_code ec;
  // The error is not read here: if the folder is missing, the open below fails and aborts.
  std::filesystem::create_directories(path.parent_path(), ec);
  // Targets write to the same path for each input; without O_TRUNC a shorter input would keep the
  // tail of a longer one.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror("open");
    std::abort();
  }
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from done. Empty input skips it and
  // leaves an empty file.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      std::perror("write");
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void silence_stdout() {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::perror("freopen");
}

bool same_up_to_lowercase(base::ByteView original, base::ByteView normal) {
  if (original.size() != normal.size()) return false;
  for (std::size_t i = 0; i < original.size(); ++i) {
    const std::uint8_t a = original[i];
    const std::uint8_t lowered = (a >= 'A' && a <= 'Z') ? static_cast<std::uint8_t>(a - 'A' + 'a') : a;
    // One way only: 'A' may become 'a', but an original 'a' does not match 'A'.
    if (normal[i] != a && normal[i] != lowered) return false;
  }
  return true;
}

void property_failed(const char* expression, const char* file, int line) {
  // Goes to stderr, so it still shows after silence_stdout().
  std::fprintf(stderr, "property failed: %s at %s:%d\n", expression, file, line);
  std::abort();
}

}  // namespace tarnwickfell::fuzz
