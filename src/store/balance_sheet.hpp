// The balance sheet: one file "wallet.bal" per account and coin below the
// balance-sheet folder, holding the balance as 8 bytes u64 little-endian.
//
// Abstraction. root / account folder / coin folder(s) / "wallet.bal". A missing
// file is balance 0; a file shorter than 8 bytes reads as 0 and bytes after the
// eighth are ignored (the next update cuts them off). A balance that returns to
// 0 loses its file and the folders that become empty, up to and including the
// account folder (empty folders only, never a tree of files).
//
// Contract.
// - Account and coin folder names come from transactions, i.e. from outside:
//   a name is used only when it cannot leave its parent folder (not empty, not
//   "." or "..", no "/" or "\", no NUL, valid UTF-8); anything else is refused
//   before any file-system call.
// - Reads create nothing; only a file that does not exist reads as 0, and every
//   other I/O failure is an error.
// - An update validates and computes first (wrong operand, subtraction below 0,
//   addition past 2^64 - 1 change nothing), then writes the 8 bytes in place and
//   flushes the file to disk before it returns success (or, under a
//   DeferredBalanceFlush, when that is flushed).
// - No lock is taken: the single writer is the block save (under its save lock)
//   and rollback; readers see either the old or the new 8 bytes.
// The calls block on the file system; callers run them off the I/O threads.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/chain_trees.hpp"
#include "store/kv.hpp"

namespace tarnwickfell::store {

inline constexpr std::string_view kBalanceFileName = "wallet.bal";
inline constexpr std::size_t kBalanceSize = 8;
inline constexpr std::string_view kAddition = "addition";
inline constexpr std::string_view kSubtraction = "subtraction";
inline constexpr std::string_view kCollateralAccountPrefix = "collateral_";

// True when `name` names a folder inside its parent and nothing else.
bool is_safe_folder_name(std::string_view name);

// Removes every White_Space character and maps the rest to lower case.
// Expects valid UTF-8 (balance_coin_path_parts refuses anything else).
std::string normalize_coin_id(std::string_view coin);

// The account folder name of an address: its canonical text (short address or
// vanity name), or for "collateral_" + 64 hex digits, the loan escrow account,
// that text lower-cased; none otherwise.
std::optional<std::string> balance_account_name(std::string_view address);

// The coin folder names: "art_12" gives {"art", "12"}, other ids one name;
// none when a name would not be a safe folder name.
std::optional<std::vector<std::string>> balance_coin_path_parts(std::string_view coin);

// While a DeferredBalanceFlush lives on a thread, balance updates made on that
// thread write their bytes without flushing each file; flush() then flushes
// every file they wrote, once, before the caller commits what depends on them.
// The block save uses it: its journal already holds the prior bytes, so only
// the commit point needs the new bytes on disk, not every single update.
class DeferredBalanceFlush {
 public:
  DeferredBalanceFlush();
  ~DeferredBalanceFlush();
  DeferredBalanceFlush(const DeferredBalanceFlush&) = delete;
  DeferredBalanceFlush& operator=(const DeferredBalanceFlush&) = delete;
  // Flushes the files written so far (files removed since need nothing).
  Result<void> flush();

 private:
  friend class BalanceSheet;
  DeferredBalanceFlush* previous_;
  std::vector<std::filesystem::path> written_;
};

class BalanceSheet {
 public:
  // `chain` is the chain database whose wallet registry resolves addresses.
  BalanceSheet(std::filesystem::path root, Store chain) : root_(std::move(root)), registry_(std::move(chain)) {}

  const std::filesystem::path& root() const { return root_; }
  std::optional<std::filesystem::path> balance_account_path(std::string_view address) const;
  // root / account / coin folder(s) / "wallet.bal", none when refused.
  std::optional<std::filesystem::path> balance_file_path(std::string_view address, std::string_view coin) const;

  // The stored balance of the address as given (no registry resolution).
  Result<std::uint64_t> read_balance_file(std::string_view address, std::string_view coin) const;
  // The balance of the wallet the address resolves to (else of the address).
  Result<std::uint64_t> get_wallet_balance(std::string_view address, std::string_view coin) const;
  // Adds or subtracts `amount` (operand "addition" or "subtraction").
  Result<void> update_balance_sheet(std::string_view address, std::uint64_t amount, std::string_view coin,
                                    std::string_view operand) const;

 private:
  Result<std::string> resolved(std::string_view address) const;
  std::filesystem::path root_;
  StoreChainTrees registry_;
};

}  // namespace tarnwickfell::store
