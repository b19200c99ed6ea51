// Account lookups: balances read from the balance files, registration and
// keys from the wallet registry.
#include "rpc/account_lookups.hpp"

#include "rpc/lookup_parts.hpp"

#include <algorithm>
#include <fstream>

#include "base/bytes.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "chain/address.hpp"
#include "chain/keys.hpp"
#include "chain/kinds/asset_kinds.hpp"

namespace tarnwickfell::rpc {
namespace {

using namespace parts;

namespace fs = std::filesystem;
constexpr std::string_view kSheetTarget = "tarnwickfell::rpc::commands::address_complete_balance_sheet";

// The account of a request's address: the registered wallet it resolves to,
// else its canonical text; none for a text that is no address.
std::optional<std::string> account_of(const chain::ChainStateTrees& trees, std::string_view address) {
  auto canonical = chain::canonical_address_text(address);
  if (!canonical) return std::nullopt;
  auto resolved = chain::resolve_wallet_address(trees, *canonical);
  // A failed lookup and an unregistered address are treated alike: both fall back to the canonical
  // text.
  if (resolved && *resolved) return **resolved;
  return canonical;
}

// The entries of a folder in name order; none when it cannot be listed.
std::optional<std::vector<fs::directory_entry>> sorted_entries(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // The error_code overload reports a missing or unreadable folder here instead of throwing.
  if (ec) {
    base::log_error(kSheetTarget, "Failed to read directory {}: {}", folder.string(), ec.message());
    return std::nullopt;
  }
  std::vector<fs::directory_entry> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      base::log_error(kSheetTarget, "Failed to read directory {}: {}", folder.string(), ec.message());
      return std::nullopt;
    }
    out.push_back(*it);
  }
  // Directory iteration has no defined order, so sorting by name keeps the reply the same between
  // calls on unchanged files.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  return out;
}

// A missing path or a failed status query gives false rather than an exception.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

// A reply is either exactly 8 bytes of amount or an error text, with no tag to tell them apart
// except the length and the "error: " prefix.
base::Bytes address_coin_lookup(const store::ChainState& chain, const chain::ChainStateTrees& trees,
                                base::ByteView coin, std::string_view address) {
  auto account = account_of(trees, address);
  if (!account) return text("error: Invalid wallet address");
  const std::string coin_text = base::utf8_field_to_string(coin);
  const auto sheet = chain.balance_sheet();
  // A coin that names no folder inside the account's has no balance file.
  if (!sheet.balance_file_path(*account, coin_text) && sheet.balance_account_path(*account)) return base::Bytes(8, 0);
  // Whatever made the read fail, the caller gets this one text.
  auto amount = sheet.read_balance_file(*account, coin_text);
  if (!amount) return text("error: No wallet address with this coin found");
  base::Bytes out(8);
  // Least significant byte first: an amount of 258 is sent as 02 01 followed by six zero bytes.
  base::store_le(out.data(), *amount);
  return out;
}

// The reply is a run of 27-byte records: 15 of name, 4 of series, 8 of amount. It has no count or
// separator, so three assets give 81 bytes, and a change to any field width shifts all that
// follows.
base::Bytes address_complete_balance_sheet(const store::ChainState& chain, const chain::ChainStateTrees& trees,
                                           std::string_view address) {
  auto account = account_of(trees, address);
  const auto sheet = chain.balance_sheet();
  std::optional<fs::path> folder;
  if (account) folder = sheet.balance_account_path(*account);
  // An address with no account leaves the folder unset too, so this one check covers both cases.
  if (!folder) return text("error: Invalid wallet address");
  base::Bytes out;
  std::error_code ec;
  // A well-formed address without a folder holds nothing, which is an empty reply and not an
  // error.
  if (!fs::is_directory(*folder, ec)) return out;
  auto coins = sorted_entries(*folder);
  if (!coins) return out;
  for (const auto& coin : *coins) {
    if (!coin.is_directory(ec)) continue;
    auto entries = sorted_entries(coin.path());
    if (!entries) continue;
    for (const auto& entry : *entries) {
      // Balance files lie at two depths: directly in the coin's folder, or one folder further
      // down. An entry that is not itself a regular file is tried as that deeper folder.
      const fs::path file = is_file(entry.path()) ? entry.path() : entry.path() / store::kBalanceFileName;
      if (!is_file(file)) continue;
      std::vector<std::string> parts;
      for (const auto& p : file.lexically_relative(*folder)) parts.push_back(p.string());
      std::string asset;
      // The path below the account folder gives the asset name. A balance file directly under
      // "gems" yields "gems", and one under "gems/7" yields "gems_7". Files with another name are
      // skipped.
      if (parts.size() == 2 && parts[1] == store::kBalanceFileName) asset = parts[0];
      else if (parts.size() == 3 && parts[2] == store::kBalanceFileName) asset = parts[0] + "_" + parts[1];
      else continue;
      const auto split = chain::split_nft_series(asset);
      std::ifstream in(file, std::ios::binary);
      if (!in) {
        base::log_error(kSheetTarget, "Failed to open file {}: {}", file.string(), std::strerror(errno));
        continue;
      }
      std::uint8_t amount[8];
      // The amount is copied as stored, without decoding, so the file's byte order is the reply's.
      // Only the first 8 bytes count; a shorter file drops its asset from the sheet while the
      // others are still listed.
      if (!in.read(reinterpret_cast<char*>(amount), 8)) {
        base::log_error(kSheetTarget, "Failed to read balance from file {}: {}", file.string(), "short file");
        continue;
      }
      // The name field is space-padded: the balance tool trims trailing white
      // space and would print zero bytes.
      std::string name = split.name;
      while (!name.empty() && name.back() == ' ') name.pop_back();
      // Both pads and cuts: "gold" gains 11 spaces, and a 20-character name keeps its first 15.
      name.resize(15, ' ');
      out.insert(out.end(), name.begin(), name.end());
      std::uint8_t series[4];
      base::store_le(series, split.series);
      out.insert(out.end(), series, series + 4);
      out.insert(out.end(), amount, amount + 8);
    }
  }
  return out;
}

// Unlike account_of there is no fallback to the canonical text, so a well-formed address that
// resolves to no registered wallet is "invalid", and so is a failed lookup.
base::Bytes validate_address(const chain::ChainStateTrees& trees, std::string_view address) {
  auto resolved = chain::resolve_wallet_address(trees, address);
  return text(resolved && *resolved ? "valid" : "invalid");
}

base::Bytes validate_message(const chain::ChainStateTrees& trees, base::ByteView message, std::string_view signer,
                             std::string_view signature_hex) {
  const std::string message_text = base::utf8_field_to_string(message);
  auto key = chain::get_registered_wallet(trees, signer);
  // The signature can only be checked against a registered key. An unknown signer and a failed
  // lookup therefore answer just as a wrong signature does.
  if (!key || !*key) return text("invalid");
  return text(chain::verify_signature_raw_key(message_text, signature_hex, **key) ? "valid" : "invalid");
}

}  // namespace tarnwickfell::rpc
