// Balance files: path rules with refusal of unsafe folder names, the reader,
// and the in-place, flushed read-change-write of a balance.
#include "store/balance_sheet.hpp"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/bytes.hpp"
#include "base/utf8.hpp"
#include "chain/address.hpp"
#include "chain/wallet_registry.hpp"
#include "store/file_io.hpp"
#include "store/store_fault.hpp"

namespace tarnwickfell::store {

namespace {
// The flush deferral of this thread, if any (see DeferredBalanceFlush).
thread_local DeferredBalanceFlush* active_deferred_flush = nullptr;
}  // namespace

namespace {

constexpr std::size_t kCollateralHashDigits = 64;
constexpr std::string_view kInvalidLookupAddress = "Invalid wallet address for balance lookup";
constexpr std::string_view kInvalidUpdateAddress = "Invalid wallet address for balance-sheet operation";
constexpr std::string_view kInvalidLookupCoin = "Invalid coin for balance lookup";
constexpr std::string_view kInvalidUpdateCoin = "Invalid coin for balance-sheet operation";

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Reports a failed step on standard error and returns its text as the error.
std::unexpected<std::string> report(std::string_view step, const std::string& text) {
  // The precision argument is needed because a string_view need not end in NUL. The step prefix
  // goes to the log only; the caller gets the bare text.
  std::fprintf(stderr, "%.*s%s\n", static_cast<int>(step.size()), step.data(), text.c_str());
  return std::unexpected(text);
}

// The first 8 bytes of an open balance file as u64, 0 when it is shorter.
Result<std::uint64_t> read_open_balance(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno_text(errno));
  if (st.st_size < static_cast<off_t>(kBalanceSize)) return std::uint64_t{0};
  std::array<std::uint8_t, kBalanceSize> buf{};
  auto got = read_up_to(fd, buf, 0);
  if (!got) return std::unexpected(got.error());
  // The size check promised 8 bytes, so a short read here is an error and not a balance of 0; a
  // partly filled buffer would otherwise decode as a wrong amount.
  if (*got != buf.size()) {  // cut short meanwhile
    note_store_fault();
    return std::unexpected(std::string(base::kEndOfData));
  }
  return base::load_le<std::uint64_t>(buf.data());
}

}  // namespace

bool is_safe_folder_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == '\\' || c == '\0') return false;
  return base::utf8_valid(name);
}

std::string normalize_coin_id(std::string_view coin) {
  std::string kept;
  kept.reserve(coin.size());
  // Steps by code point, since utf8_next moves `pos` past the whole character; multi-byte white
  // space is dropped entirely and never split. A ticker padded with spaces and the same ticker
  // without them therefore share one folder.
  for (std::size_t pos = 0; pos < coin.size();) {
    std::size_t start = pos;
    char32_t cp = base::utf8_next(coin, pos);
    if (!base::is_white_space(cp)) kept.append(coin.substr(start, pos - start));
  }
  return base::to_lowercase(kept);
}

std::optional<std::string> balance_account_name(std::string_view address) {
  std::optional<std::string> name = chain::canonical_address_text(address);
  // The escrow form is tried only when the chain's own address rules give no name. Lower-casing
  // the digits makes both spellings of a hash reach the same account folder.
  if (!name && address.starts_with(kCollateralAccountPrefix)) {
    std::string_view digits = address.substr(kCollateralAccountPrefix.size());
    bool hash = digits.size() == kCollateralHashDigits;
    for (char c : digits) hash = hash && is_hex_digit(c);
    if (hash) {
      name.emplace(address);
      for (char& c : *name) c = ascii_lower(c);
    }
  }
  if (!name || !is_safe_folder_name(*name)) return std::nullopt;
  return name;
}

std::optional<std::vector<std::string>> balance_coin_path_parts(std::string_view coin) {
  if (!base::utf8_valid(coin)) return std::nullopt;
  std::string normalized = normalize_coin_id(coin);
  std::vector<std::string> parts;
  std::size_t cut = normalized.find('_');
  // The first underscore counts here, and everything after it must be digits. "art_12" gives "art"
  // and "12"; "a_b_1" stays one folder because "b_1" is not a number, and so does "art_". When
  // there is no underscore `cut + 1` wraps to 0, but `series` is already false and the loop below
  // never runs.
  bool series = cut != std::string::npos && cut > 0 && cut + 1 < normalized.size();
  for (std::size_t i = cut + 1; series && i < normalized.size(); ++i)
    series = normalized[i] >= '0' && normalized[i] <= '9';
  if (series) {
    parts.push_back(normalized.substr(0, cut));
    parts.push_back(normalized.substr(cut + 1));
  } else {
    parts.push_back(std::move(normalized));
  }
  // Checked after normalizing, because removing white space can produce a refused name: a coin of
  // blanks only becomes empty, and ". ." becomes "..".
  for (const auto& p : parts)
    if (!is_safe_folder_name(p)) return std::nullopt;
  return parts;
}

std::optional<std::filesystem::path> BalanceSheet::balance_account_path(std::string_view address) const {
  auto name = balance_account_name(address);
  if (!name) return std::nullopt;
  return root_ / *name;
}

std::optional<std::filesystem::path> BalanceSheet::balance_file_path(std::string_view address, std::string_view coin) const {
  auto account = balance_account_path(address);
  auto parts = balance_coin_path_parts(coin);
  if (!account || !parts) return std::nullopt;
  std::filesystem::path p = *account;
  for (const auto& part : *parts) p /= part;
  return p / kBalanceFileName;
}

Result<std::uint64_t> BalanceSheet::read_balance_file(std::string_view address, std::string_view coin) const {
  // The account is tested separately first so that a bad address and a bad coin give different
  // errors; balance_file_path returns none for both.
  if (!balance_account_path(address)) return std::unexpected(std::string(kInvalidLookupAddress));
  auto path = balance_file_path(address, coin);
  if (!path) return std::unexpected(std::string(kInvalidLookupCoin));
  FileDescriptor fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) {
    // ENOENT also covers a missing account or coin folder, which is the normal state of an account
    // that never held this coin.
    if (errno == ENOENT) return std::uint64_t{0};
    return std::unexpected(errno_text(errno));
  }
  return read_open_balance(fd.get());
}

Result<std::string> BalanceSheet::resolved(std::string_view address) const {
  auto wallet = chain::resolve_wallet_address(registry_, address);
  if (!wallet) return std::unexpected("Wallet registry lookup failed: " + wallet.error());
  // An address without a registered wallet stands for itself. A failed lookup is an error instead,
  // since falling back then could read or change the wrong account.
  return wallet->has_value() ? **wallet : std::string(address);
}

Result<std::uint64_t> BalanceSheet::get_wallet_balance(std::string_view address, std::string_view coin) const {
  auto who = resolved(address);
  if (!who) return std::unexpected(who.error());
  return read_balance_file(*who, coin);
}

// Works in three stages: resolve and validate, compute the new balance from the old one, then
// touch the disk. Every refusal of an argument or an amount happens before the first change, so
// the caller has nothing to undo in those cases.
Result<void> BalanceSheet::update_balance_sheet(std::string_view address, std::uint64_t amount,
                                                std::string_view coin, std::string_view operand) const {
  auto who = resolved(address);
  if (!who) return std::unexpected(who.error());
  auto account = balance_account_path(*who);
  if (!account) return std::unexpected(std::string(kInvalidUpdateAddress));
  auto parts = balance_coin_path_parts(coin);
  if (!parts) return std::unexpected(std::string(kInvalidUpdateCoin));
  if (operand != kAddition && operand != kSubtraction) return std::unexpected(std::string("Invalid operand"));

  // For coin "art_12" this holds account, account/art and account/art/12. The removal below walks
  // it backwards, because a folder can only go once its subfolders are gone.
  std::vector<std::filesystem::path> folders{*account};  // account first, deepest coin folder last
  for (const auto& part : *parts) folders.push_back(folders.back() / part);
  const std::filesystem::path file = folders.back() / kBalanceFileName;

  // Old balance: an absent file is 0.
  FileDescriptor existing(::open(file.c_str(), O_RDWR | O_CLOEXEC));
  if (!existing.ok() && errno != ENOENT) return report("Error opening or creating file: ", errno_text(errno));
  std::uint64_t old = 0;
  if (existing.ok()) {
    auto r = read_open_balance(existing.get());
    if (!r) return report("Error reading file balance_sheet address " + *who + ": ", r.error());
    old = *r;
  }

  std::uint64_t balance;
  if (operand == kAddition) {
    // The builtin reports a sum past 64 bits instead of wrapping, which would turn a large balance
    // into a small one.
    if (__builtin_add_overflow(old, amount, &balance))
      return std::unexpected(std::string("Invalid operation: balance overflow"));
  } else {
    // Tested before subtracting, as unsigned arithmetic would wrap: 5 minus 7 is refused, while 5
    // minus 5 gives 0 and takes the removal path below.
    if (amount > old) return std::unexpected(std::string("Invalid operation: balance too large"));
    balance = old - amount;
  }

  // A zero balance is represented by the absence of the file, so adding 0 to a missing balance
  // creates neither folders nor a file.
  if (balance == 0) {
    if (!existing.ok()) return {};  // nothing stored, nothing to remove
    if (::unlink(file.c_str()) != 0) return report("Error removing file: ", errno_text(errno));
    // rmdir removes empty folders only; the first one still in use ends the walk.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
      if (::rmdir(it->c_str()) != 0) break;
    return {};
  }

  int fd = existing.get();
  // Declared outside the block so that the descriptor stays open until the function returns; `fd`
  // only borrows its number.
  std::optional<FileDescriptor> created;
  if (!existing.ok()) {
    std::error_code ec;
    // Reached only for a non-zero result, so a refused update leaves no empty folders behind.
    // Folders that already exist are not an error.
    std::filesystem::create_directories(folders.back(), ec);
    if (ec) {
      note_store_fault();
      return report("Error creating directory: ", ec.message());
    }
    created.emplace(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!created->ok()) return report("Error opening or creating file: ", errno_text(errno));
    fd = created->get();
  }
  std::array<std::uint8_t, kBalanceSize> bytes{};
  base::store_le<std::uint64_t>(bytes.data(), balance);
  if (auto w = write_all(fd, bytes, 0); !w) return report("Error writing file: ", w.error());
  struct stat st {};
  if (::fstat(fd, &st) != 0) return report("Error truncating file: ", errno_text(errno));
  // Runs after the write so that a file with extra bytes ends at exactly 8; a 12-byte file loses
  // its last 4. A file of the right size skips the call.
  if (st.st_size != static_cast<off_t>(kBalanceSize) && ::ftruncate(fd, kBalanceSize) != 0)
    return report("Error truncating file: ", errno_text(errno));
  if (DeferredBalanceFlush* deferred = active_deferred_flush) {
    // Only the path is remembered, not the descriptor, so a block touching many files does not
    // hold them all open. A file updated several times is listed several times until flush()
    // removes the duplicates.
    deferred->written_.push_back(file);
    return {};
  }
  if (::fdatasync(fd) != 0) return report("Error flushing file: ", errno_text(errno));
  return {};
}

// Deferrals on one thread form a stack: the newest one collects the paths and the destructor
// brings back the one before it. They must therefore end in reverse order of creation, on the
// thread that created them.
DeferredBalanceFlush::DeferredBalanceFlush() : previous_(active_deferred_flush) { active_deferred_flush = this; }

// Does not flush. Paths still listed are dropped with the object, so the caller must call flush()
// and check its result before relying on the new bytes being on disk.
DeferredBalanceFlush::~DeferredBalanceFlush() { active_deferred_flush = previous_; }

Result<void> DeferredBalanceFlush::flush() {
  // unique() removes only neighbouring duplicates, so the list is sorted first. A file updated
  // three times is then flushed once, and the threshold below counts distinct files.
  std::sort(written_.begin(), written_.end());
  written_.erase(std::unique(written_.begin(), written_.end()), written_.end());
  // Past a few hundred files one flush of the whole file system is far
  // cheaper than a flush per file (an NFT series writes a file per item),
  // and it makes the new files' folder entries durable as well.
  static constexpr std::size_t kFlushFileSystemAbove = 256;
  // Exactly 256 files still take the per-file path; 257 take this one.
  if (written_.size() > kFlushFileSystemAbove) {
    for (const auto& file : written_) {
      FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
      if (!fd.ok()) {
        if (errno == ENOENT) continue;
        return std::unexpected("Error flushing file: " + errno_text(errno));
      }
      // syncfs covers the whole file system that holds the descriptor, so the first listed file
      // that still opens is enough and the loop ends there. This relies on the balance files
      // sharing one file system.
      if (::syncfs(fd.get()) != 0) return std::unexpected("Error flushing file: " + errno_text(errno));
      written_.clear();
      return {};
    }
    written_.clear();
    return {};
  }
  for (const auto& file : written_) {
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) {
      if (errno == ENOENT) continue;  // its balance went back to 0 later in the block
      return std::unexpected("Error flushing file: " + errno_text(errno));
    }
    // The flush concerns the file, not the descriptor, so a fresh read-only one also covers bytes
    // written earlier through another. On an error the function returns before clearing the list,
    // so the paths stay listed.
    if (::fdatasync(fd.get()) != 0) return std::unexpected("Error flushing file: " + errno_text(errno));
  }
  written_.clear();
  return {};
}

}  // namespace tarnwickfell::store
