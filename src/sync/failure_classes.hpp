// The small rules the fork repair shares: the order of competing blocks of
// one height, the status byte recorded per candidate, and the classifiers
// that turn a failure text into a retry decision and a status.
#pragma once
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "chain/torrent.hpp"

namespace tarnwickfell::sync {

// The header values by which two competing blocks of one height are ordered.
struct BlockOrderKey {
  std::uint32_t timestamp = 0;
  std::uint8_t nonce = 0;
  base::u128 vrf = 0;
};

// True when `a` wins over `b`: lower timestamp, then lower nonce, then lower
// vrf. Equal keys beat neither way.
bool comes_before(const BlockOrderKey& a, const BlockOrderKey& b);
inline BlockOrderKey order_key(const chain::TorrentInfo& info) { return {info.timestamp, info.nonce, info.vrf}; }

// The status byte kept per candidate torrent (absent counts as Retry).
enum class CandidateStatus : std::uint8_t {
  Retry = 0,          // failed for a reason that may pass
  ParentMismatch = 1,  // its parent was not the local chain's; may pass
  Adopted = 2,        // proven and adopted, or applied
  Dead = 3,           // never tried again while it stays staged
};

// The key of a candidate's status: "<height>:<info hash>".
std::string candidate_status_key(std::uint32_t height, std::string_view info_hash);

// True when the failure may pass by itself (a time-out, the chain moving on,
// pieces or miner peers missing for now).
bool is_retryable_orphan_error(std::string_view text);
// The status a failed candidate takes: dead when it broke a rule or no peer
// that announced it holds it any more.
CandidateStatus candidate_failure_status(std::string_view text);

// The text of a task's exception (a task that ended by throwing), else `fallback`.
std::string exception_text(std::exception_ptr e, std::string_view fallback);

// True when a block download failed only because pieces were not available.
bool is_sync_piece_unavailable_error(std::string_view text);

// True when data was not obtained at all: a reply that did not come in time,
// a link that closed, a download that no peer completed or whose lock another
// task held (a proof that ran past its own deadline is not among them: the
// peer held the lock all that time). Unlike a refusal or bytes that fail their record, this shows
// nothing against the peer asked: it may be slow, behind a cut, or serving a
// branch it has since left.
bool is_data_not_obtained_error(std::string_view text);

// True when the peer answered a request for data with a refusal text (it
// does not hold the piece or the candidate). That shows the peer wrong only
// while it still announces what it refuses to serve.
bool is_refused_data_error(std::string_view text);

// True for a header judge's refusal by a rule on this node's own network map
// (a miner whose join it has not taken yet), the judge's text as it stands:
// the claim is not walked again, nobody charged.
bool is_local_view_refusal(std::string_view text);

// True when a block whose bytes matched its record broke a rule that holds
// whatever the local state (a wrong reward): those bytes never become valid.
bool is_invalid_block_error(std::string_view text);

}  // namespace tarnwickfell::sync
