// The sync's adapters over the block torrents, the peer sessions and the
// block undo, and the node's sync built from them.
#include "node/sync_wiring.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <random>

#include "base/hex.hpp"
#include "base/log.hpp"
#include "chain/ip_form.hpp"
#include "peers/mining_flags.hpp"
#include "store/chain_height.hpp"
#include "sync/failure_classes.hpp"
#include "sync/governance_sync.hpp"
#include "torrent/piece_download.hpp"
#include "verify/chain_rules.hpp"

namespace tarnwickfell::node {
namespace {

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

std::uint32_t chain_height(const store::ChainState& chain) { return store::get_block_height(chain.db).value_or(0); }

// Stages a peer's candidates through the torrent system's validation, as
// that peer's (a sender's share of a height is capped) or as fetched.
class PeerStaging final : public sync::CandidateStaging {
 public:
  PeerStaging(torrent::TorrentSystem& torrents, std::optional<std::string> sender, bool fetched)
      : torrents_(torrents), sender_(std::move(sender)), fetched_(fetched) {}
  std::expected<void, std::string> save_staged_torrent(std::uint32_t height, base::ByteView bytes) override {
    auto parsed = chain::parse_torrent_metadata(bytes);
    if (!parsed) return fail("Failed to parse staged torrent: " + parsed.error());
    auto staged = torrents_.stage_record(*parsed, height, sender_, fetched_);
    if (!staged) return fail(std::move(staged.error()));
    return {};
  }

 private:
  torrent::TorrentSystem& torrents_;
  std::optional<std::string> sender_;
  bool fetched_;
};

std::optional<std::string> ip_of(std::string_view peer_text) {
  auto hp = peers::split_host_port(peer_text);
  if (!hp) return std::nullopt;
  return hp->host;
}

// The peer's torrent answer was a text, not a record.
bool is_textual_answer(std::string_view text) {
  return text.starts_with("error:") || text.starts_with("Unexpected textual torrent response");
}

}  // namespace

// --- PeerTorrents.

void PeerTorrents::follow(peers::PeerLink link) {
  std::lock_guard g(m_);
  link_ = std::move(link);
}

peers::PeerLink PeerTorrents::link() const {
  std::lock_guard g(m_);
  return link_;
}

std::optional<std::string> PeerTorrents::sender_ip() const { return ip_of(link().peer); }

sync::Result<chain::Torrent> PeerTorrents::local_torrent(std::uint32_t height) {
  return parts_.torrents->folder().unpack_local_torrent(height);
}

asio::awaitable<sync::Result<chain::Torrent>> PeerTorrents::remote_torrent(std::uint32_t height) {
  // Named: the coroutine keeps a reference to it across its waits.
  const peers::PeerLink peer = link();
  co_return co_await parts_.torrents->unpack_remote_torrent(peer, height);
}

asio::awaitable<sync::Result<void>> PeerTorrents::fetch_and_save(std::uint32_t height, const chain::Torrent& torrent,
                                                                 bool sync_replay, bool wide_peers) {
  co_return co_await parts_.torrents->process_torrent_response(torrent, height, sender_ip(), sync_replay, wide_peers,
                                                               true, true);
}

asio::awaitable<sync::Result<base::Bytes>> PeerTorrents::download_candidate(std::uint32_t height,
                                                                            const chain::Torrent& torrent,
                                                                            bool wide_peers) {
  torrent::TorrentSystem& system = *parts_.torrents;
  co_await fetch_lacking_miner_record(torrent);
  const torrent::DownloadEnv env = system.download_env();
  auto lock = co_await torrent::acquire_download_lock(system.download_locks(), env, height, torrent.info.info_hash,
                                                      true);
  if (!lock) co_return fail(std::move(lock.error()));
  auto map = torrent::new_torrent_map(torrent, env.executor);
  if (!map) co_return fail(std::move(map.error()));
  auto memory = std::make_shared<torrent::InMemoryPieces>();
  auto downloaded = co_await torrent::download_pieces(torrent, height, env, *map, memory, false, true, wide_peers);
  if (!downloaded) co_return fail(std::move(downloaded.error()));
  co_return torrent::create_block_file(parts_.chain.db, height, torrent.info.info_hash);
}

asio::awaitable<void> PeerTorrents::fetch_lacking_miner_record(const chain::Torrent& torrent) {
  if (!parts_.torrents->lacks_miner_record(torrent)) co_return;
  // Named, not a temporary of the co_await expression (g++ 12 destroys those twice).
  std::vector<peers::PeerLink> links{link()};
  co_await parts_.torrents->fetch_miner_record(torrent, std::move(links));
}

void PeerTorrents::clear_candidate_pieces(std::uint32_t height, std::string_view info_hash) {
  (void)torrent::clear_block_pieces(parts_.chain.db, height, info_hash);
}

asio::awaitable<sync::Result<base::Bytes>> PeerTorrents::fetch_header(std::uint32_t height,
                                                                      const chain::Torrent& torrent) {
  co_await fetch_lacking_miner_record(torrent);
  const peers::PeerLink peer = link();
  const torrent::DownloadEnv env = parts_.torrents->download_env();
  const torrent::PieceSource source{peer.peer, peer.stream};
  auto info_hash = base::hex_decode(torrent.info.info_hash);
  if (!info_hash) co_return fail("Invalid torrent info hash: " + info_hash.error());
  const std::uint32_t piece_length = torrent.info.piece_length;
  if (piece_length == 0) co_return fail("Invalid torrent piece length");
  base::Bytes out;
  for (std::size_t piece = 1; out.size() < chain::kEmptyBlockSize && piece <= torrent.info.pieces.size(); ++piece) {
    const auto index = static_cast<std::uint8_t>(piece);
    auto expected = torrent::expected_piece_digest(torrent, index);
    if (!expected) co_return fail(std::move(expected.error()));
    auto bytes = co_await torrent::request_piece(env, source, height, index, piece_length, torrent.info.length,
                                                 *info_hash);
    if (!bytes) co_return fail(std::move(bytes.error()));
    if (chain::piece_digest(*bytes) != *expected)
      co_return fail("Piece " + std::to_string(piece) + " of block " + std::to_string(height) +
                     " does not match its record");
    out.insert(out.end(), bytes->begin(), bytes->end());
  }
  if (out.size() < chain::kEmptyBlockSize) co_return fail("Block " + std::to_string(height) + " is shorter than a header");
  co_return out;
}

sync::Result<std::vector<sync::StagedEntry>> PeerTorrents::list_staged() {
  auto listed = parts_.torrents->folder().list_staged_torrents();
  if (!listed) return fail(std::move(listed.error()));
  std::vector<sync::StagedEntry> out;
  out.reserve(listed->size());
  for (auto& [height, path] : *listed) out.push_back(sync::StagedEntry{height, path.string()});
  return out;
}

sync::Result<base::Bytes> PeerTorrents::read_staged(const sync::StagedEntry& entry) {
  return parts_.torrents->folder().read_staged_torrent(entry.file_name);
}

void PeerTorrents::remove_staged(const sync::StagedEntry& entry) {
  (void)parts_.torrents->folder().remove_staged_torrent_file(entry.file_name);
}

void PeerTorrents::prefer_branch(std::map<std::uint32_t, chain::Torrent> records) {
  std::lock_guard g(m_);
  preferred_ = std::move(records);
}

std::optional<chain::Torrent> PeerTorrents::preferred_record(std::uint32_t height) const {
  std::lock_guard g(m_);
  auto found = preferred_.find(height);
  if (found == preferred_.end()) return std::nullopt;
  return found->second;
}

asio::awaitable<std::expected<sync::DownloadedBlock, std::string>> PeerTorrents::download(
    std::uint32_t height, std::shared_ptr<const std::atomic<bool>> cancelled) {
  // Nothing of this object is touched past the first wait: the run that
  // owns it may end before a cancelled download does.
  torrent::TorrentSystem& system = *parts_.torrents;
  const peers::PeerLink peer = link();
  const std::shared_ptr<AskedBlocks> asked = asked_;
  {
    std::lock_guard g(asked->m);
    if (!asked->bytes_at_first_ask && peer.stream) {
      asked->stream = peer.stream;
      asked->bytes_at_first_ask = peer.stream->bytes_read();
    }
  }
  auto record = co_await system.unpack_remote_torrent(peer, height);
  if (!record) {
    if (is_textual_answer(record.error()))
      co_return fail("textual torrent response at height=" + std::to_string(height) + ": " + record.error());
    co_return fail(std::move(record.error()));
  }
  if (cancelled->load()) co_return fail("Sync download cancelled at height " + std::to_string(height));
  const torrent::DownloadEnv env = system.download_env();
  auto lock = co_await torrent::acquire_download_lock(system.download_locks(), env, height, record->info.info_hash,
                                                      true);
  if (!lock) co_return fail(std::move(lock.error()));
  auto map = torrent::new_torrent_map(*record, env.executor);
  if (!map) co_return fail(std::move(map.error()));
  // In memory: a height above the tip is not the block_pieces tree's business.
  auto memory = std::make_shared<torrent::InMemoryPieces>();
  auto downloaded = co_await torrent::download_pieces(*record, height, env, *map, memory, true, true, true);
  if (!downloaded) co_return fail(std::move(downloaded.error()));
  auto joined = torrent::assemble_block_from_memory(*record, height, *memory);
  if (!joined) co_return fail(std::move(joined.error()));
  {
    // Its save judges it from here: a block that fails its checks is the
    // checks' business, never a claim served with nothing.
    std::lock_guard g(asked->m);
    asked->block_downloaded = true;
  }
  co_return sync::DownloadedBlock{std::move(*record), std::make_shared<const base::Bytes>(std::move(*joined))};
}

bool PeerTorrents::answered_and_served_no_block() const {
  std::lock_guard g(asked_->m);
  if (!asked_->bytes_at_first_ask || asked_->block_downloaded) return false;
  auto stream = asked_->stream.lock();
  return stream && stream->bytes_read() > *asked_->bytes_at_first_ask;
}

asio::awaitable<std::expected<void, std::string>> PeerTorrents::save(std::uint32_t height,
                                                                     sync::DownloadedBlock block) {
  torrent::TorrentSystem& system = *parts_.torrents;
  const auto* bytes = std::any_cast<std::shared_ptr<const base::Bytes>>(&block.state);
  if (!bytes || !*bytes) co_return fail("Sync download of height " + std::to_string(height) + " holds no block");
  // Staged and validated now that it is the next height (its parent is the tip).
  auto accepted = co_await system.accept_peer_torrent(block.torrent, height, sender_ip(), true, true);
  if (!accepted) co_return fail(std::move(accepted.error()));
  const std::filesystem::path staged = *accepted ? (*accepted)->staged_path : std::filesystem::path{};
  const std::shared_ptr<const base::Bytes> joined = *bytes;
  const chain::Torrent record = block.torrent;
  std::function<torrent::Result<void>()> save = [&system, record, height, joined, staged] {
    torrent::InMemoryPieces none;
    return system.save_downloaded_block(record, height, *joined, staged, true, false, none);
  };
  co_return co_await system.save_fetching_missed_entries(height, std::move(save));
}

asio::awaitable<rollback::Result<void>> PeerTorrents::fetch_replacements(std::uint32_t from, std::uint32_t upper) {
  peers::TorrentStatusTable& statuses = *parts_.statuses;
  const auto limit = sync::ForkLimits{}.replacement_fetch;
  const auto until = std::chrono::steady_clock::now() + limit;
  auto late = [&](std::uint32_t h) -> std::optional<rollback::Result<void>> {
    if (std::chrono::steady_clock::now() <= until) return std::nullopt;
    return fail("Replacement fetch from height " + std::to_string(from) + " ran past its " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                " s deadline at height " + std::to_string(h));
  };
  auto dead = [&](const chain::Torrent& t) { return parts_.memory && parts_.memory->is_dead(t.info.info_hash); };
  auto adopt = [&](std::uint32_t h, const chain::Torrent& t) -> asio::awaitable<std::optional<sync::Result<void>>> {
    const std::uint32_t before = chain_height(parts_.chain);
    const bool had_genesis = verify::check_genesis(parts_.chain);
    auto r = co_await fetch_and_save(h, t, true, true);
    if (!r) {
      const auto status = sync::candidate_failure_status(r.error());
      statuses.store_torrent_status(h, t.info.info_hash, static_cast<std::uint8_t>(status));
      // A block whose bytes were in hand and broke a rule that no later
      // state mends is dead for good: an undo resets the statuses, this
      // memory outlives it. Known by its bytes' digest, not its block hash:
      // the hash covers the header only, which a liar may copy.
      if (sync::is_invalid_block_error(r.error()) && parts_.memory) parts_.memory->mark_dead(t.info.info_hash);
      co_return std::optional<sync::Result<void>>(fail(std::move(r.error())));
    }
    const bool grew = chain_height(parts_.chain) > before || (!had_genesis && verify::check_genesis(parts_.chain));
    statuses.store_torrent_status(h, t.info.info_hash,
                                  static_cast<std::uint8_t>(grew ? sync::CandidateStatus::Adopted
                                                                 : sync::CandidateStatus::Dead));
    if (grew) co_return std::optional<sync::Result<void>>(sync::Result<void>{});
    co_return std::nullopt;
  };
  for (std::uint64_t at = from; at <= upper; ++at) {
    const auto h = static_cast<std::uint32_t>(at);
    if (auto over = late(h)) co_return std::move(*over);
    bool adopted = false;
    for (int asked = 0; !adopted && asked < 2; ++asked) {
      // 1-3. The staged candidates of h, in block order.
      auto listing = list_staged();
      std::vector<chain::Torrent> candidates;
      if (listing) {
        for (const auto& e : *listing) {
          if (e.height != h) continue;
          auto bytes = read_staged(e);
          if (!bytes) continue;
          auto parsed = chain::parse_torrent_metadata(*bytes);
          if (!parsed) continue;
          if (statuses.torrent_status_of(h, parsed->info.info_hash) ==
                  static_cast<std::uint8_t>(sync::CandidateStatus::Dead) ||
              dead(*parsed))
            continue;
          candidates.push_back(std::move(*parsed));
        }
      }
      std::stable_sort(candidates.begin(), candidates.end(), [](const chain::Torrent& a, const chain::Torrent& b) {
        return sync::comes_before(sync::order_key(a.info), sync::order_key(b.info));
      });
      // The record of the branch undone for goes first, staged or not.
      if (auto preferred = preferred_record(h);
          preferred && !dead(*preferred) &&
          statuses.torrent_status_of(h, preferred->info.info_hash) !=
              static_cast<std::uint8_t>(sync::CandidateStatus::Dead)) {
        std::erase_if(candidates, [&](const chain::Torrent& c) { return c.info.info_hash == preferred->info.info_hash; });
        candidates.insert(candidates.begin(), std::move(*preferred));
      }
      for (const auto& c : candidates) {
        if (late(h)) break;
        auto r = co_await adopt(h, c);
        if (r && *r) {
          adopted = true;
          break;
        }
      }
      if (adopted || asked == 1) break;
      // 4. The peer's candidates, once per height.
      const peers::PeerLink peer = link();
      PeerStaging staging(*parts_.torrents, sender_ip(), true);
      auto n = co_await sync::torrent_candidates(peer, staging);
      if (!n) co_return fail(std::move(n.error()));
      if (*n == 0) break;
    }
    if (adopted) continue;
    // 5. A direct request.
    auto record = co_await remote_torrent(h);
    if (!record) {
      if (is_textual_answer(record.error()))
        co_return fail("Unexpected textual torrent response while replaying height " + std::to_string(h) + ": " +
                       record.error());
      co_return fail(std::move(record.error()));
    }
    if (dead(*record))
      co_return fail("Replacement block at height " + std::to_string(h) + " failed verification before");
    auto r = co_await adopt(h, *record);
    if (!r) co_return fail("Replacement torrent at height " + std::to_string(h) + " did not advance the chain");
    if (!*r) co_return fail(std::move(r->error()));
  }
  co_return rollback::Result<void>{};
}

// --- PeerSyncRun.

PeerSyncRun::PeerSyncRun(const SyncParts& parts, peers::PeerLink link)
    : torrents(parts, std::move(link)),
      undo(parts.undo, parts.save, &torrents, parts.pool),
      fork{.chain = parts.chain,
           .flags = parts.flags,
           .recheck = parts.recheck,
           .statuses = parts.statuses,
           .torrents = &torrents,
           .undo = &undo,
           .judge = parts.judge,
           .pool = parts.pool,
           .limits = {},
           .reputation = parts.reputation,
           .memory = parts.memory} {}

// --- NodeSync.

// Discovery for one bootstrap run: dials the network map's active nodes in
// random order until the outgoing miner links set up reach the outgoing
// target; of the run's peer and those connected, the one reporting the
// highest height becomes the run's sync peer. A link counts
// once it has joined: the links dialled here become ready only after this
// run (and their own set-up syncs) acknowledge them, so counting ready links
// alone would dial every active node of the map. The dials go in rounds: as
// many candidates as links are missing, dialled at once after one 2-second
// pause. One dial after another, each after its own pause, held a restarted
// node's sync some 16 s behind its first link (seven dials to the target of
// eight) while the network mined on.
// The wait for one discovered peer's height, when the sync peer is chosen.
constexpr std::chrono::seconds kDiscoveredHeightWait{10};
// The pause before each round of dials.
constexpr std::chrono::seconds kDiscoveryPause{2};
// The most one round's dials take together: a set-up's own deadlines end
// each of them well before.
constexpr std::chrono::seconds kDiscoveryRoundWait{180};

class NodeSync::Discovery final : public sync::BootstrapNetwork {
 public:
  using Candidate = std::pair<std::string, asio::ip::tcp::endpoint>;  // endpoint text, endpoint
  Discovery(NodeSync& sync, PeerTorrents& torrents) : sync_(sync), torrents_(torrents) {}

  asio::awaitable<std::optional<peers::PeerLink>> discover(bool bootstrap) override {
    peers::SessionNode& s = *sync_.sessions_;
    const std::string own = s.node.public_ip + ":" + std::to_string(s.node.port);
    const std::uint8_t target = sync_.outgoing_target_ ? sync_.outgoing_target_() : 0;
    std::vector<std::string> candidates = s.node.map->with_lock([](peers::NetworkMap::Table& t) {
      std::vector<std::string> out;
      for (const auto& [address, r] : t)
        if (r.active()) out.push_back(r.ip + ":" + std::to_string(r.port));
      return out;
    });
    std::shuffle(candidates.begin(), candidates.end(), std::mt19937(std::random_device{}()));
    std::vector<peers::PeerLink> connected;
    std::size_t next = 0;
    for (;;) {
      const std::size_t set_up = s.node.registry->count_outgoing_miners_set_up();
      if (set_up >= target) break;
      std::vector<Candidate> round;
      while (next < candidates.size() && round.size() < target - set_up) {
        const std::string& candidate = candidates[next++];
        if (candidate == own || s.node.registry->find_miner_stream(candidate)) continue;
        auto hp = peers::split_host_port(candidate);
        std::error_code ec;
        const auto ip = hp ? asio::ip::make_address(hp->host, ec) : asio::ip::address{};
        if (!hp || ec) {
          base::log_warn(sync::kBootstrapTarget, "Invalid mapped peer endpoint: {}", candidate);
          continue;
        }
        round.emplace_back(candidate, asio::ip::tcp::endpoint(ip, hp->port));
      }
      if (round.empty()) break;
      co_await peers::sleep_for(kDiscoveryPause);
      auto links = co_await dial_round(std::move(round), bootstrap);
      for (auto& link : links) connected.push_back(std::move(link));
    }
    if (connected.empty()) co_return std::nullopt;
    co_return co_await highest_of(std::move(connected));
  }

  // The round's candidates dialled at once; the links of those that set up.
  asio::awaitable<std::vector<peers::PeerLink>> dial_round(std::vector<Candidate> round, bool bootstrap) {
    peers::SessionNode& s = *sync_.sessions_;
    using Outcome = protocol::BoundedChannel<std::optional<peers::PeerLink>>;
    auto done = std::make_shared<Outcome>(s.node.executor, round.size());
    for (const auto& [candidate, endpoint] : round)
      peers::spawn_task(s.node, [&s, done, candidate, endpoint, bootstrap]() -> asio::awaitable<void> {
        std::optional<peers::PeerLink> link;
        auto r = co_await peers::handshake_with_sponsor_redirect(s, endpoint, candidate, bootstrap);
        if (!r) {
          base::log_warn(sync::kBootstrapTarget, "Failed to connect to discovered peer {}: {}", candidate, r.error());
        } else if (auto stream = s.node.registry->find_miner_stream(candidate)) {
          link = s.node.link(candidate, stream);
        } else {
          base::log_warn(sync::kBootstrapTarget, "Failed to retrieve new stream for: {}", candidate);
        }
        done->try_send(std::move(link));
      });
    std::vector<peers::PeerLink> out;
    const auto until = std::chrono::steady_clock::now() + kDiscoveryRoundWait;
    for (std::size_t i = 0; i < round.size(); ++i) {
      const auto left = std::chrono::duration_cast<protocol::Duration>(until - std::chrono::steady_clock::now());
      auto link = co_await done->receive(std::max(left, protocol::Duration::zero()));
      if (!link) break;  // the round's time is up
      if (*link) out.push_back(std::move(**link));
    }
    co_return out;
  }

  // The sync peer: of the run's own peer and the peers just connected, the
  // one that reports the highest height (the run's own on a tie). The last
  // one connected may hold no chain at all while another holds one. A peer
  // that gives no height is no peer at height 0: one that does not answer
  // is never chosen, and the run's own, when it does not answer, gives way
  // only to a peer that reports a chain.
  asio::awaitable<peers::PeerLink> highest_of(std::vector<peers::PeerLink> connected) {
    peers::PeerLink best = torrents_.link();
    const peers::QueryLimits limits{.height = kDiscoveredHeightWait, .vote = kDiscoveredHeightWait};
    auto own = co_await peers::remote_height(best, limits);
    std::optional<std::uint32_t> best_height = own ? std::optional(*own) : std::nullopt;
    for (auto& link : connected) {
      auto h = co_await peers::remote_height(link, limits);
      if (!h) {
        base::log_warn(sync::kBootstrapTarget, "[sync] discovered peer {} gave no height: {}", link.peer, h.error());
        continue;
      }
      if (best_height ? *h <= *best_height : *h == 0) continue;
      best_height = *h;
      best = std::move(link);
    }
    torrents_.follow(best);
    co_return best;
  }

  asio::awaitable<void> acknowledge_waiting_peers() override {
    peers::SessionNode& s = *sync_.sessions_;
    std::vector<std::string> waiting;
    for (const auto& e : s.node.registry->entries())
      if (e.role == peers::peer_role_text(peers::PeerRole::Miner) && !e.ready && e.wallet_registry_synced && e.network_announced)
        waiting.push_back(chain::ip_from_binary16(e.ip) + ":" + std::to_string(e.port));
    for (auto& peer : waiting)
      if (!co_await peers::setup_complete_ack(s, peer)) peers::spawn_connection_task(s, peer);
  }

 private:
  NodeSync& sync_;
  PeerTorrents& torrents_;
};

asio::awaitable<std::expected<void, std::string>> NodeSync::run_bootstrap_sync(std::string peer,
                                                                               protocol::SharedStream stream,
                                                                               bool discovery, bool sync) {
  PeerSyncRun run(parts_, sessions_->node.link(std::move(peer), std::move(stream)));
  Discovery network(*this, run.torrents);
  sync::BootstrapContext ctx{.link = run.torrents.link(),
                             .chain = parts_.chain,
                             .flags = parts_.flags,
                             .downloads = &run.torrents,
                             .fork = &run.fork,
                             .staging = this,
                             .network = &network,
                             .network_nodes = parts_.network_nodes,
                             .sync_limits = {},
                             .limits = {},
                             .grace_wait = {}};
  const std::uint32_t height_before = chain_height(parts_.chain);
  const bool genesis_before = verify::check_genesis(parts_.chain);
  auto done = co_await sync::run_bootstrap_sync(std::move(ctx), discovery, sync);
  if (!done && sync && chain_height(parts_.chain) == height_before &&
      verify::check_genesis(parts_.chain) == genesis_before && run.torrents.answered_and_served_no_block())
    co_await charge_claim_served_with_nothing(run.torrents.link().peer, done.error());
  if (!done || !sync) co_return done;
  // Announcements that came during the grace period were only staged, and
  // no orphan check ran for them: the chain may stand behind the network.
  const peers::PeerLink last = run.torrents.link();
  co_await follow_up(last);
  co_return done;
}

asio::awaitable<void> NodeSync::charge_claim_served_with_nothing(const std::string& peer, const std::string& why) {
  base::log_warn(sync::kBootstrapTarget, "[sync] peer claimed blocks it then served none of: peer={} error={}", peer,
                 why);
  co_await parts_.torrents->charge_bad_torrent(peer);
}

asio::awaitable<void> NodeSync::follow_up(const peers::PeerLink& link) {
  const std::uint32_t local = chain_height(parts_.chain);
  auto remote = co_await peers::remote_height(link);
  const bool behind = remote && *remote > local;
  auto next = parts_.torrents->folder().staged_torrents_for_height(local + 1);
  const bool staged = next && !next->empty();
  const bool queued = parts_.recheck && parts_.recheck->recheck_queued.exchange(false);
  if (!behind && !staged && !queued) co_return;
  base::log_info(sync::kBootstrapTarget, "[sync] chain moved during the grace period; checking again: local_height={} "
                 "remote_height={}", local, remote ? *remote : local);
  auto checked = co_await sync_check(link, local, remote ? *remote : local, local, false);
  if (!checked) base::log_warn(sync::kBootstrapTarget, "[sync] check after the grace period failed: {}", checked.error());
}

asio::awaitable<std::expected<void, std::string>> NodeSync::catch_up(const peers::PeerLink& link,
                                                                     std::uint32_t remote_height) {
  PeerSyncRun run(parts_, link);
  const sync::BlockSyncContext ctx{link, parts_.chain, &run.torrents, &run.fork, {}};
  auto synced = co_await sync::syncing(ctx, remote_height);
  if (!synced) co_return fail(std::move(synced.error().text));
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::uint32_t> NodeSync::hydrate(const peers::PeerLink& link, std::string_view what) {
  PeerStaging staging(*parts_.torrents, ip_of(link.peer), false);
  auto n = co_await sync::torrent_candidates(link, staging);
  if (!n) {
    base::log_warn(sync::kBootstrapTarget, "[sync] failed to hydrate {}torrent candidates: {}", what, n.error());
    co_return 0;
  }
  co_return *n;
}

asio::awaitable<std::expected<void, std::string>> NodeSync::post_sync_check(const peers::PeerLink& link,
                                                                            std::uint32_t local_height,
                                                                            std::uint32_t remote_height,
                                                                            bool far_ahead) {
  const std::uint32_t hydrated = co_await hydrate(link, "incoming ");
  if (hydrated > 0)
    base::log_warn(sync::kBootstrapTarget, "[sync] hydrated {} torrent candidates before incoming post-sync orphan check",
                   hydrated);
  if (hydrated > 0 || remote_height > local_height) {
    PeerSyncRun run(parts_, link);
    sync::SyncCheckRequest request{link, local_height, remote_height, std::min(local_height, remote_height), true, std::nullopt};
    auto checked = co_await sync::sync_check(run.fork, std::move(request));
    if (!checked) co_return fail("Incoming post-sync orphan check error: " + checked.error());
  }
  if (far_ahead) {
    std::vector<store::NetworkNodeEntry> nodes;
    if (parts_.network_nodes) nodes = parts_.network_nodes();
    auto imported =
        co_await sync::governance_state_sync(link, parts_.chain, std::move(nodes), std::chrono::seconds(30), parts_.pool);
    if (!imported) co_return fail("Incoming governance state sync error: " + imported.error());
  }
  co_return std::expected<void, std::string>{};
}

asio::awaitable<torrent::Result<void>> NodeSync::sync_check(const peers::PeerLink& peer, std::uint32_t local_height,
                                                            std::uint32_t remote_height, std::uint32_t recheck_from,
                                                            bool lock_held) {
  // The peer's candidates first: an announcement shows one block of its
  // branch, the window check needs the branch from its first differing height.
  (void)co_await hydrate(peer, "");
  PeerSyncRun run(parts_, peer);
  sync::SyncCheckRequest request{peer, local_height, remote_height, recheck_from, lock_held, std::nullopt};
  co_return co_await sync::sync_check(run.fork, std::move(request));
}

asio::awaitable<torrent::Result<void>> NodeSync::syncing(const peers::PeerLink& peer) {
  auto remote = co_await peers::remote_height(peer);
  if (!remote) co_return fail(std::move(remote.error()));
  co_return co_await catch_up(peer, *remote);
}

void NodeSync::hold_stalled_peer(const std::string& peer, std::uint32_t claimed_height) {
  if (!parts_.memory) return;
  parts_.memory->hold_peer(peers::peer_host(peer), claimed_height);
  base::log_warn(sync::kBootstrapTarget, "[sync] peer {} stalled its catch-up; none of its claims is walked for {} min",
                 peer, std::chrono::duration_cast<std::chrono::minutes>(sync::kStallHold).count());
}

std::expected<void, std::string> NodeSync::save_staged_torrent(std::uint32_t height, base::ByteView bytes) {
  // The bootstrap sync's own fetch: validated, and given a slot.
  return PeerStaging(*parts_.torrents, std::nullopt, true).save_staged_torrent(height, bytes);
}

}  // namespace tarnwickfell::node
