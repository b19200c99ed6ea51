// Block order of competing blocks, candidate statuses and the failure-text
// classifiers of block sync and fork repair.
#include "sync/failure_classes.hpp"

#include <algorithm>
#include <array>
#include <tuple>

#include "torrent/piece_download.hpp"

namespace tarnwickfell::sync {
namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

struct Rule {
  std::string_view part;
  bool retryable;
};

// First match decides. Missing pieces and missing miner peers are a state of
// the network, not of the candidate, so they may pass.
constexpr std::array kRules = {
    Rule{"Incoming block is no longer the next expected height.", true},
    Rule{"Incorrect previous_block_hash.", true},
    Rule{"Candidate parent is not current chain parent.", true},
    Rule{"No available peer could provide remaining pieces", true},
    Rule{"No connected miner peers available for block", true},
    Rule{"piece not found", false},
    Rule{"Requested candidate not found", false},
    Rule{"Block not found", false},
};

constexpr std::array kLaterRules = {
    Rule{"Downloaded candidate length does not match torrent metadata", false},
    Rule{"Timed out waiting for piece", true},
    Rule{"Timed out waiting for replacement torrent", true},
    Rule{"No replacement torrent received", true},
    Rule{"Piece reply channel closed", true},
    Rule{"Replay waiting for block pieces", true},
    Rule{"Candidate download already active", true},
    Rule{"Timed out waiting for active candidate download", true},
};

constexpr std::array<std::string_view, 8> kPieceUnavailable = {
    "No available peer could provide remaining pieces",
    "Timed out waiting for piece reply",
    "Piece reply channel closed",
    "Peer could not provide piece",
    "Requested candidate not found",
    "piece not found",
    "Candidate download already active",
    "Timed out waiting for active candidate download",
};

constexpr std::array<std::string_view, 5> kNotObtained = {
    "No available peer could provide remaining pieces",
    "No connected miner peers available for block",
    "Timed out",
    "Piece reply channel closed",
    "Candidate download already active",
};

// The peer answered, but with a text instead of the data.
constexpr std::array<std::string_view, 3> kRefusedData = {
    "piece not found",
    "Requested candidate not found",
    "Peer could not provide piece",
};

// A rule that judges a block by this node's own network map: a node that
// has not yet taken a member's join refuses its blocks, which shows nothing
// against the peer that sent them. (A miner missing from the registry is
// fetched from the peers before the block is judged, so that refusal stands.)
// Matched whole: a peer's refusal text quoted inside another error must not
// pass for this node's own judgement.
constexpr std::array<std::string_view, 1> kLocalViewRefusal = {
    "This address is not eligable to mine",
};

}  // namespace

bool comes_before(const BlockOrderKey& a, const BlockOrderKey& b) {
  return std::tie(a.timestamp, a.nonce, a.vrf) < std::tie(b.timestamp, b.nonce, b.vrf);
}

std::string candidate_status_key(std::uint32_t height, std::string_view info_hash) {
  std::string key = std::to_string(height);
  key += ':';
  key += info_hash;
  return key;
}

bool is_retryable_orphan_error(std::string_view text) {
  for (const auto& rule : kRules)
    if (contains(text, rule.part)) return rule.retryable;
  if (contains(text, "Block ") && contains(text, " not found")) return false;
  for (const auto& rule : kLaterRules)
    if (contains(text, rule.part)) return rule.retryable;
  return false;
}

CandidateStatus candidate_failure_status(std::string_view text) {
  if (contains(text, "Incorrect previous_block_hash.") || contains(text, "Candidate parent is not current chain parent."))
    return CandidateStatus::ParentMismatch;
  // Every peer that announced the block has given it up: proving it again
  // at every pass would only ask them all once more.
  if (contains(text, torrent::kEveryPeerRefused)) return CandidateStatus::Dead;
  return is_retryable_orphan_error(text) ? CandidateStatus::Retry : CandidateStatus::Dead;
}

std::string exception_text(std::exception_ptr e, std::string_view fallback) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
  }
  return std::string(fallback);
}

bool is_sync_piece_unavailable_error(std::string_view text) {
  for (auto part : kPieceUnavailable)
    if (contains(text, part)) return true;
  return false;
}

bool is_data_not_obtained_error(std::string_view text) {
  for (auto part : kNotObtained)
    if (contains(text, part)) return true;
  return false;
}

bool is_invalid_block_error(std::string_view text) {
  return contains(text, "Invalid reward for the Rewards Transaction");
}

bool is_refused_data_error(std::string_view text) {
  for (auto part : kRefusedData)
    if (contains(text, part)) return true;
  return false;
}

bool is_local_view_refusal(std::string_view text) {
  return std::find(kLocalViewRefusal.begin(), kLocalViewRefusal.end(), text) != kLocalViewRefusal.end();
}

}  // namespace tarnwickfell::sync
