// Reads a command-41 reply entry by entry and stages each torrent.
#include "sync/torrent_candidates.hpp"

#include "protocol/frames.hpp"

namespace tarnwickfell::sync {

std::expected<std::uint32_t, std::string> stage_torrent_candidates(base::ByteView payload, CandidateStaging& staging,
                                                                   std::uint32_t cap) {
  if (payload.size() < 4) return std::unexpected(std::string("Torrent candidate response was too short"));
  const std::uint32_t count = base::load_le<std::uint32_t>(payload.data());
  std::size_t at = 4;
  std::uint32_t staged = 0;
  // The cap bounds the entries read, refused ones included: each costs a validation.
  for (std::uint32_t i = 0; i < count && i < cap; ++i) {
    if (payload.size() - at < 8) return std::unexpected(std::string("Torrent candidate entry was truncated"));
    const std::uint32_t height = base::load_le<std::uint32_t>(payload.data() + at);
    const std::uint32_t length = base::load_le<std::uint32_t>(payload.data() + at + 4);
    at += 8;
    if (payload.size() - at < length) return std::unexpected(std::string("Torrent candidate bytes were truncated"));
    // A refused record (junk, or one whose parent this node lacks) takes no
    // slot; the entries after it are still read.
    if (staging.save_staged_torrent(height, payload.subspan(at, length))) ++staged;
    at += length;
  }
  return staged;
}

asio::awaitable<std::expected<std::uint32_t, std::string>> torrent_candidates(const peers::PeerLink& link,
                                                                              CandidateStaging& staging,
                                                                              std::chrono::milliseconds limit,
                                                                              std::uint32_t cap) {
  auto reg = link.channels->register_response_channel(link.stream, link.peer, 41);
  const auto frame = protocol::encode_request_frame(41, reg.id, {});
  (void)co_await peers::write_to_peer_stream(*link.registry, link.stream, frame, link.peer);
  auto payload = co_await reg.receiver->receive(limit);
  if (!payload) {
    co_return std::unexpected(std::string(reg.receiver->closed() ? "Torrent candidate response channel closed"
                                                                 : "Timed out waiting for torrent candidates"));
  }
  co_return stage_torrent_candidates(*payload, staging, cap);
}

}  // namespace tarnwickfell::sync
