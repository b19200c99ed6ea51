// A wallet's vanity name and the claim that makes it: the wallet file names
// a vanity address only once its claim is in a block, and gives it up when
// that block is undone and the claim lost.
//
// Abstraction. A node's acceptance of a claim says only that it is pending:
// it may still lose to a rival claim of the same name, be dropped, or come
// back after a reorg and lose then. So entry_relay records the accepted claim
// as pending, in the wallet file's member "vanity_claim" ({"vanity_address":
// NAME, "hash": TXID}), and leaves "vanity_address" as it was; the claim is
// confirmed against the chain at every later run of the tool with that wallet.
//
// Contract.
// - record_vanity_claim records a claim only when the transaction is of kind
//   12 (the low eight bits of a non-negative "txtype"), its "address" equals
//   the wallet's short address (white space at both ends ignored), its
//   "vanity_address" holds a dot with a name before it (white space before
//   the name dropped) and the file has a text "hash"; it answers the name
//   recorded (none: not a claim of this wallet). The wallet file is replaced
//   through a fsynced temporary file (mode 0600) with every other member as
//   it was, so the only copy of the key image is never lost; a failed write
//   is returned.
// - confirm_vanity_claim asks the nodes of the settings about the recorded
//   claim. The name resolves to the wallet's own address: "vanity_address"
//   is set to it, and the claim stays recorded so that an undone block is
//   noticed later. The name resolves to another wallet, or the claim is in
//   no block and pending nowhere (refused, dropped, lost in a reorg): the
//   claim is removed, and "vanity_address" with it when it held that name.
//   The claim is pending: "vanity_address" is cleared when it held that name
//   (its block was undone), the claim stays. No node answers: nothing
//   changes. It answers the line to tell the user when the file changed or
//   the claim could not be confirmed, none otherwise.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "client/node_session.hpp"

namespace tarnwickfell::client {

inline constexpr std::string_view kVanityClaimMember = "vanity_claim";

// A claim recorded in a wallet file.
struct VanityClaim {
  std::string vanity_address;  // the name with its network suffix, "tau.vekt"
  std::string hash;            // the claim's transaction hash
};

std::expected<std::optional<std::string>, std::string> record_vanity_claim(const base::json::Value& file,
                                                                         const std::filesystem::path& wallet_path);

// The claim a wallet file records (none when it records none, or the file
// cannot be read as a wallet).
std::optional<VanityClaim> recorded_vanity_claim(const std::filesystem::path& wallet_path);

// What the chain says of a claim, as the nodes answered.
enum class ClaimState { Mined, Pending, Lost, Unconfirmed };
struct ClaimAnswer {
  ClaimState state = ClaimState::Unconfirmed;
  std::string why;  // a node's text, for a lost claim or one not confirmed
};

// The nodes of the settings asked about `claim` of the wallet at `own_address`.
ClaimAnswer ask_about_claim(const VanityClaim& claim, const std::string& own_address, const WalletKeys& keys);

std::expected<std::optional<std::string>, std::string> confirm_vanity_claim(const std::filesystem::path& wallet_path,
                                                                          const WalletKeys& keys);

}  // namespace tarnwickfell::client
