// The torrent candidates of a peer (command 41): the block torrents the peer
// holds from its snapshot height up, staged on disk for the replay, the
// orphan checkup and the undo's replacement fetch.
//
// Layout of the reply: count u32 LE, then count times: height u32 LE,
// length u32 LE, the torrent record's bytes. Bytes after the last entry are
// ignored.
//
// Contract. At most `cap` entries of one reply are read, so a peer cannot
// fill the staging folder (or keep the validation busy) with one answer; the
// entries after the cap are left unread. An entry the staging refuses is
// skipped; a truncated reply keeps what was staged before the cut.
#pragma once
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "peers/peer_queries.hpp"

namespace tarnwickfell::sync {

inline constexpr std::uint32_t kMaxStagedCandidatesPerReply = 2'000;

// Stores the bytes of one torrent for a height in the staging folder.
class CandidateStaging {
 public:
  virtual ~CandidateStaging() = default;
  virtual std::expected<void, std::string> save_staged_torrent(std::uint32_t height, base::ByteView bytes) = 0;
};

// Stages the entries of a reply; the number staged, or the truncation's failure.
std::expected<std::uint32_t, std::string> stage_torrent_candidates(base::ByteView payload, CandidateStaging& staging,
                                                                   std::uint32_t cap = kMaxStagedCandidatesPerReply);

// Asks the peer (30 s) and stages its answer.
asio::awaitable<std::expected<std::uint32_t, std::string>> torrent_candidates(
    const peers::PeerLink& link, CandidateStaging& staging, std::chrono::milliseconds limit = std::chrono::seconds(30),
    std::uint32_t cap = kMaxStagedCandidatesPerReply);

}  // namespace tarnwickfell::sync
