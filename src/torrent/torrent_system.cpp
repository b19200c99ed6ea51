// The torrent system: record creation and announcement, torrent requests,
// acceptance of peers' records, the downloaded block's set-up and save, and
// the command-34 handler with its background download and orphan recovery.
#include "torrent/torrent_system.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <ctime>
#include <limits>
#include <vector>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "chain/address.hpp"
#include "chain/block.hpp"
#include "chain/ip_form.hpp"
#include "peers/catch_up_watchdog.hpp"
#include "peers/mining_flags.hpp"
#include "peers/wallet_enrollment.hpp"
#include "store/block_loading.hpp"
#include "store/chain_height.hpp"
#include "verify/chain_rules.hpp"

namespace tarnwickfell::torrent {

namespace {

constexpr std::string_view kCreateTarget = "tarnwickfell::torrent::create_metadata";
constexpr std::string_view kRequestsTarget = "tarnwickfell::torrent::torrenting_system::torrent_requests";
constexpr std::string_view kSaveTarget = "tarnwickfell::torrent::torrenting_system::save_block";
constexpr std::string_view kReceiveTarget = "tarnwickfell::rpc::commands::receive_torrent";

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

std::uint32_t distance(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : b - a; }
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  return a > std::numeric_limits<std::uint32_t>::max() - b ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

std::uint32_t local_height(const store::ChainState& chain) {
  auto h = store::get_block_height(chain.db);
  return h ? *h : 0;
}

// One announcement frame to one peer; a failed send is logged by the writer.
asio::awaitable<void> send_announcement(peers::ConnectionRegistry* registry, PieceSource target, base::Bytes frame) {
  (void)co_await peers::write_to_peer_stream(*registry, target.stream, frame, target.peer);
}

std::optional<std::string> ip_of(std::string_view peer_text) {
  auto hp = peers::split_host_port(peer_text);
  if (!hp) return std::nullopt;
  return hp->host;
}

}  // namespace

bool TorrentCache::contains(const std::string& key) const {
  std::lock_guard g(m_);
  return entries_.contains(key);
}

bool TorrentCache::mark_announced(const std::string& key, std::uint32_t height) {
  std::lock_guard g(m_);
  auto [it, inserted] = entries_.try_emplace(key, Entry{height, true});
  if (inserted) return true;
  it->second.height = height;
  if (it->second.announced) return false;
  it->second.announced = true;
  return true;
}

void TorrentCache::record_received(const std::string& key, std::uint32_t height) {
  std::lock_guard g(m_);
  auto [it, inserted] = entries_.try_emplace(key, Entry{height, false});
  if (!inserted) it->second.height = height;
}

void TorrentCache::prune(std::uint32_t height) {
  std::lock_guard g(m_);
  std::erase_if(entries_, [height](const auto& kv) { return kv.second.height <= height; });
}

std::size_t TorrentCache::size() const {
  std::lock_guard g(m_);
  return entries_.size();
}

Result<std::vector<std::string>> VerifiedBlockSaver::verify_block(const chain::BlockRecord& block) {
  auto sender = sender_ ? sender_() : std::nullopt;
  if (!sender) return fail("Verification service not initialized");
  return verify::verify_block(block, verify_, *sender, check_);
}

Result<void> VerifiedBlockSaver::save_block(const chain::BlockRecord& block, std::string_view block_hash,
                                            std::span<const std::string> signatures, std::uint32_t time,
                                            bool allow_during_reorganization) {
  return store::save_block(block, save_, block_hash, signatures, time, true, allow_during_reorganization);
}

bool is_chain_mismatch_error(std::string_view text) {
  for (std::string_view marker : {"Incorrect previous_block_hash.", "Candidate parent is not current chain parent.",
                                  "Difficulty mismatch with the blockchain data.", "Unable to read block"})
    if (text.find(marker) != std::string_view::npos) return true;
  return false;
}

TorrentSystem::TorrentSystem(TorrentDeps deps)
    : deps_(std::move(deps)), folder_(deps_.torrent_folder, deps_.staging) {}

DownloadEnv TorrentSystem::download_env() const {
  return DownloadEnv{deps_.chain, deps_.registry, deps_.channels, deps_.executor, deps_.limits, &holders_,
                     &piece_asks_};
}

void TorrentSystem::spawn(std::function<asio::awaitable<void>()> task) {
  if (deps_.tasks) {
    deps_.tasks->spawn(std::move(task));
    return;
  }
  asio::co_spawn(deps_.executor, std::move(task), asio::detached);
}

template <class F>
asio::awaitable<std::invoke_result_t<F>> TorrentSystem::blocking(F f) {
  if (!deps_.pool) co_return f();
  co_return co_await protocol::run_blocking(*deps_.pool, std::move(f));
}

Result<chain::Torrent> TorrentSystem::create_torrent_metadata(const std::filesystem::path& block_file,
                                                              std::string_view miner, std::string_view block_hash,
                                                              std::string_view previous_hash,
                                                              std::uint64_t difficulty, std::uint32_t height,
                                                              std::uint32_t time) {
  auto bytes = read_whole_file(block_file);
  if (!bytes) {
    base::log_error(kCreateTarget, "Failed to read file content: {}", bytes.error());
    return fail("Failed to read saved block file for torrent metadata: " + bytes.error());
  }
  auto torrent = chain::build_torrent(*bytes, miner, block_hash, previous_hash, difficulty, time);
  if (!torrent) return torrent;
  if (auto w = folder_.write_canonical_torrent(height, chain::torrent_to_bytes(*torrent)); !w)
    return fail("Failed to create torrent metadata file: " + w.error());
  return torrent;
}

void TorrentSystem::announce_torrent(const chain::Torrent& torrent, std::uint32_t height) {
  base::Bytes record = chain::torrent_to_bytes(torrent);
  spawn([this, record = std::move(record), height]() mutable { return announce(std::move(record), height); });
}

void TorrentSystem::prune_cached_torrents(std::uint32_t height) { cache_.prune(height); }

void TorrentSystem::prune_staged_torrents(std::uint32_t height) {
  {
    std::lock_guard g(staged_m_);
    std::erase_if(staged_, [height](const auto& kv) { return kv.second.height <= height; });
  }
  if (auto r = folder_.prune_staged_torrents(height); !r)
    base::log_warn(kCreateTarget, "[torrent] pruning staged torrents failed: height={} err={}", height, r.error());
}

asio::awaitable<void> TorrentSystem::announce(base::Bytes record, std::uint32_t height) {
  if (deps_.flags && deps_.flags->mining_paused.load()) {
    announce_tip_once_resumed();
    co_return;
  }
  if (!cache_.mark_announced(chain::piece_digest(record), height)) co_return;
  base::Bytes args;
  args.reserve(8 + record.size());
  base::ByteWriter w(args);
  w.put_le(static_cast<std::uint32_t>(record.size() + 4));
  w.put_le(height);
  w.put_bytes(record);
  for (PieceSource& target : announce_targets(*deps_.registry)) {
    // The peer's answer, if one comes, is dropped with the channel.
    auto reg = deps_.channels->register_response_channel(target.stream, target.peer, 34);
    spawn([registry = deps_.registry, frame = protocol::encode_request_frame(34, reg.id, args), target] {
      return send_announcement(registry, target, frame);
    });
  }
}

void TorrentSystem::announce_tip_once_resumed() {
  bool idle = false;
  if (!tip_watch_.compare_exchange_strong(idle, true)) return;
  spawn([this]() -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (deps_.flags->mining_paused.load()) {
      timer.expires_after(std::chrono::milliseconds(100));
      co_await timer.async_wait(asio::use_awaitable);
    }
    // A pause that starts after this is the next watch's.
    tip_watch_.store(false);
    const std::uint32_t tip = local_height(deps_.chain);
    auto record = read_whole_file(folder_.canonical_torrent_path(tip));
    if (!record) co_return;
    co_await announce(std::move(*record), tip);
  });
}

asio::awaitable<Result<chain::Torrent>> TorrentSystem::unpack_remote_torrent(const peers::PeerLink& peer,
                                                                             std::uint32_t height) {
  auto reg = deps_.channels->register_response_channel(peer.stream, peer.peer, 12);
  const peers::ChannelKey key{peer.stream ? peer.stream->id() : 0, reg.id};
  base::Bytes args;
  base::ByteWriter(args).put_le(height);
  const base::Bytes frame = protocol::encode_request_frame(12, reg.id, args);
  (void)co_await peers::write_to_peer_stream(*deps_.registry, peer.stream, frame, peer.peer);
  auto payload = co_await reg.receiver->receive(deps_.torrent_reply_wait);
  deps_.channels->retire_response_channel(key);
  if (!payload) {
    if (reg.receiver->closed()) co_return fail("Failed to receive torrent response");
    co_return fail("Timed out waiting for torrent response at height " + std::to_string(height));
  }
  if (base::utf8_valid(*payload)) {
    const std::string_view trimmed = base::trim_white_space(base::as_chars(*payload));
    if (trimmed.starts_with("error:")) co_return fail(std::string(trimmed));
    if (!trimmed.empty()) co_return fail("Unexpected textual torrent response: " + std::string(trimmed));
  }
  auto parsed = chain::parse_torrent_metadata(*payload);
  // A peer that serves a block's record holds the block.
  if (parsed) holders_.add(parsed->info.info_hash, peer.peer);
  co_return parsed;
}

Result<void> TorrentSystem::validate_for_staging(const chain::Torrent& torrent, std::uint32_t height,
                                                 std::optional<std::string> sender_ip) const {
  if (!deps_.verify) return fail("Verification service not initialized");
  verify::TorrentCheckEnv env;
  env.reputation = deps_.reputation;
  env.sender_ip = std::move(sender_ip);
  env.cache = deps_.tip_cache;
  return verify::validate_record_for_staging(
      torrent, *deps_.verify, height, env,
      [this](std::uint32_t h, std::string_view hash) { return staged_parent(h, hash); });
}

std::optional<chain::VrfBlock> TorrentSystem::staged_parent(std::uint32_t height, std::string_view block_hash) const {
  // Only validated staged records can be a parent, and they are all known
  // here: the folder is not read for them (every record a peer sends asks).
  // The map's path order is the folder's label order within a height.
  std::vector<std::string> paths;
  {
    std::lock_guard g(staged_m_);
    for (const auto& [path, origin] : staged_)
      if (origin.height == height) paths.push_back(path);
  }
  for (const auto& path : paths) {
    auto bytes = folder_.read_staged_torrent(path);
    if (!bytes) continue;
    auto parsed = chain::parse_torrent_metadata(*bytes);
    if (!parsed || parsed->info.block_hash != block_hash) continue;
    return verify::header_from_record(*parsed, height, verify::block_time_averages(deps_.chain, deps_.tip_cache));
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> TorrentSystem::evict_for(const std::vector<std::filesystem::path>& competing,
                                                              bool fetched, std::string_view sender) const {
  // 1. A record this process has not validated, or that validates no more.
  for (const auto& path : competing) {
    std::optional<StagedOrigin> origin;
    {
      std::lock_guard g(staged_m_);
      if (auto it = staged_.find(path.string()); it != staged_.end()) origin = it->second;
    }
    if (!origin) return path;
    auto bytes = folder_.read_staged_torrent(path);
    auto parsed = bytes ? chain::parse_torrent_metadata(*bytes) : Result<chain::Torrent>(fail("unreadable"));
    if (!parsed || !validate_for_staging(*parsed, origin->height, std::nullopt)) return path;
  }
  // 2. One only announced, of the sender that holds most.
  std::vector<std::pair<std::filesystem::path, std::string>> announced;
  {
    std::lock_guard g(staged_m_);
    for (const auto& path : competing) {
      auto it = staged_.find(path.string());
      if (it == staged_.end() || it->second.fetched) continue;
      announced.emplace_back(path, it->second.sender);
    }
  }
  if (announced.empty()) return fetched && !competing.empty() ? std::optional(competing.back()) : std::nullopt;
  return announced_slot_victim(announced, sender, fetched);
}

std::optional<std::filesystem::path> announced_slot_victim(
    const std::vector<std::pair<std::filesystem::path, std::string>>& announced, std::string_view sender,
    bool fetched) {
  if (announced.empty()) return std::nullopt;
  std::map<std::string, std::size_t, std::less<>> per_sender;
  for (const auto& [path, from] : announced) ++per_sender[from];
  auto most = std::max_element(announced.begin(), announced.end(), [&](const auto& a, const auto& b) {
    return per_sender[a.second] < per_sender[b.second];
  });
  if (fetched) return most->first;
  const auto own = per_sender.find(sender);
  const std::size_t held = own == per_sender.end() ? 0 : own->second;
  if (per_sender[most->second] < held + 2) return std::nullopt;
  return most->first;
}

Result<std::filesystem::path> TorrentSystem::stage_record(const chain::Torrent& torrent, std::uint32_t height,
                                                          std::optional<std::string> sender_ip, bool fetched) {
  const base::Bytes bytes = chain::torrent_to_bytes(torrent);
  if (folder_.holds_canonical(height, bytes)) return folder_.canonical_torrent_path(height);
  if (auto valid = validate_for_staging(torrent, height, sender_ip); !valid) return fail(std::move(valid.error()));
  const std::string sender = sender_ip.value_or(std::string());
  if (!sender.empty() && !fetched) {
    std::size_t held = 0;
    const std::string own = folder_.staged_torrent_path(height, bytes).string();
    {
      std::lock_guard g(staged_m_);
      if (!staged_.contains(own))
        for (const auto& [path, origin] : staged_)
          if (origin.height == height && origin.sender == sender && std::filesystem::exists(path)) ++held;
    }
    if (held >= kStagedPerSenderPerHeight)
      return fail("Too many staged torrents for height " + std::to_string(height) + " from " + sender);
  }
  StagingClaim claim;
  claim.evict = [this, fetched, &sender](const std::vector<std::filesystem::path>& competing) {
    auto victim = evict_for(competing, fetched, sender);
    if (victim) {
      std::lock_guard g(staged_m_);
      staged_.erase(victim->string());
    }
    return victim;
  };
  auto staged = folder_.save_staged_torrent(bytes, height, claim);
  if (!staged) return staged;
  if (*staged != folder_.canonical_torrent_path(height)) {
    std::lock_guard g(staged_m_);
    auto [it, inserted] = staged_.try_emplace(staged->string(), StagedOrigin{height, sender, fetched});
    if (!inserted && fetched) it->second.fetched = true;
  }
  return staged;
}

std::size_t TorrentSystem::sweep_staged_torrents() {
  auto listed = folder_.list_staged_torrents();
  if (!listed) {
    base::log_warn(kCreateTarget, "[torrent] staged torrents could not be listed at start-up: {}", listed.error());
    return 0;
  }
  std::size_t removed = 0;
  // Height order: a record's staged parent is judged before it.
  for (const auto& [height, path] : *listed) {
    auto bytes = folder_.read_staged_torrent(path);
    auto parsed = bytes ? chain::parse_torrent_metadata(*bytes) : Result<chain::Torrent>(fail(bytes.error()));
    Result<void> valid = parsed ? validate_for_staging(*parsed, height, std::nullopt) : fail(parsed.error());
    if (valid) {
      std::lock_guard g(staged_m_);
      staged_.try_emplace(path.string(), StagedOrigin{height, std::string(), false});
      continue;
    }
    if (folder_.remove_staged_torrent_file(path)) ++removed;
    base::log_warn(kCreateTarget, "[torrent] removed staged torrent that fails validation: height={} err={}", height,
                   valid.error());
  }
  return removed;
}

std::vector<std::pair<std::uint32_t, base::Bytes>> TorrentSystem::validated_staged_records(std::uint32_t from) const {
  std::vector<std::pair<std::uint32_t, base::Bytes>> out;
  auto listed = folder_.list_staged_torrents();
  if (!listed) return out;
  for (const auto& [h, path] : *listed) {
    if (h < from) continue;
    {
      std::lock_guard g(staged_m_);
      if (!staged_.contains(path.string())) continue;
    }
    if (auto bytes = folder_.read_staged_torrent(path)) out.emplace_back(h, std::move(*bytes));
  }
  return out;
}

asio::awaitable<bool> TorrentSystem::lacks_miner_entry(const chain::Torrent& torrent) {
  if (!deps_.wallets || !deps_.verify) co_return false;
  auto lacking = [&] {
    auto miner = chain::parse_short_address(torrent.mined_by);
    return miner && !chain::is_registered_wallet(deps_.verify->chain_view, base::ByteView(*miner)).value_or(true);
  };
  co_return co_await blocking(std::move(lacking));
}

bool TorrentSystem::lacks_miner_record(const chain::Torrent& torrent) const {
  return deps_.members && deps_.members->lacks(torrent.mined_by);
}

asio::awaitable<void> TorrentSystem::fetch_miner_record(const chain::Torrent& torrent,
                                                        std::vector<peers::PeerLink> links) {
  if (!deps_.members) co_return;
  for (const auto& link : links)
    if (co_await deps_.members->fetch(link, torrent.mined_by)) co_return;
}

asio::awaitable<Result<std::optional<StagedRecord>>> TorrentSystem::accept_peer_torrent(
    const chain::Torrent& torrent, std::uint32_t height, std::optional<std::string> sender_ip, bool validate,
    bool fetched, bool fetch_miner) {
  // A miner this node has not heard of yet may be one its peers hold: the
  // record is staged and judged once the entry is fetched, as on a node
  // that had it.
  if (fetch_miner && co_await lacks_miner_entry(torrent)) {
    const auto miner = chain::parse_short_address(torrent.mined_by);
    // Named, not a temporary of the co_await expression (g++ 12 destroys those twice).
    std::vector<base::Bytes> wanted{base::Bytes(miner->begin(), miner->end())};
    (void)co_await fetch_missed_entries(std::move(wanted), sender_ip);
  }
  // So is its map record: the block is judged as a node holding it judges.
  if (fetch_miner && lacks_miner_record(torrent)) co_await fetch_miner_record(torrent, sender_links(sender_ip));
  auto stage = [this, &torrent, height, &sender_ip, fetched] { return stage_record(torrent, height, sender_ip, fetched); };
  auto staged = co_await blocking(std::move(stage));
  if (!staged) co_return fail("Failed to save staged torrent: " + staged.error());
  if (deps_.status) deps_.status->store_torrent_status(height, torrent.info.info_hash, 0);
  if (!validate) co_return std::optional<StagedRecord>{};
  if (!deps_.verify) co_return fail("Verification service not initialized");
  auto check = [&] {
    verify::TorrentCheckEnv env;
    env.reputation = deps_.reputation;
    env.sender_ip = sender_ip;
    env.cache = deps_.tip_cache;
    return verify::validate_torrent_data(torrent, *deps_.verify, height, env);
  };
  auto valid = co_await blocking(std::move(check));
  if (!valid) {
    base::log_warn(kRequestsTarget, "[torrent] validation failed: height={} err={}", height, valid.error());
    co_return fail(std::move(valid.error()));
  }
  co_return std::optional<StagedRecord>(StagedRecord{torrent, *staged});
}

asio::awaitable<Result<void>> TorrentSystem::process_torrent_response(const chain::Torrent& torrent,
                                                                      std::uint32_t height,
                                                                      std::optional<std::string> sender_ip,
                                                                      bool sync_replay, bool wide_peers,
                                                                      bool announce_after, bool fetched) {
  auto accepted = co_await accept_peer_torrent(torrent, height, std::move(sender_ip), true, fetched);
  if (!accepted) co_return fail(std::move(accepted.error()));
  const StagedRecord& record = **accepted;
  base::Bytes bytes = chain::torrent_to_bytes(record.torrent);
  auto set_up = co_await setup_block_download(record.torrent, height, record.staged_path, sync_replay, wide_peers);
  if (!set_up) co_return set_up;
  if (announce_after) co_await announce(std::move(bytes), height);
  co_return Result<void>{};
}

asio::awaitable<Result<void>> TorrentSystem::setup_block_download(const chain::Torrent& torrent,
                                                                  std::uint32_t height,
                                                                  std::filesystem::path staged_path,
                                                                  bool sync_replay, bool wide_peers) {
  if (!deps_.sink || !deps_.sink->verification_ready()) co_return fail("Verification service not initialized");
  const DownloadEnv env = download_env();
  auto lock = co_await acquire_download_lock(locks_, env, height, torrent.info.info_hash, sync_replay);
  if (!lock) co_return fail(std::move(lock.error()));
  auto map = new_torrent_map(torrent, deps_.executor);
  if (!map) co_return fail(std::move(map.error()));
  const bool in_memory = deps_.flags && deps_.flags->mode() == store::NodeMode::Syncing && !sync_replay;
  auto memory = std::make_shared<InMemoryPieces>();
  auto discard = [&] {
    if (in_memory) {
      std::lock_guard g(memory->m);
      memory->pieces.clear();
    } else {
      (void)clear_block_pieces(deps_.chain.db, height, torrent.info.info_hash);
    }
  };

  auto downloaded = co_await download_pieces(torrent, height, env, *map, memory, in_memory, false, wide_peers);
  if (!downloaded) co_return downloaded;

  // Admission: not while reorganizing (unless replaying), and only a block
  // that is still wanted.
  if (deps_.flags && deps_.flags->mode() == store::NodeMode::Reorganizing && !sync_replay) {
    base::log_warn(kDownloadTarget, "[download] deferring verify/save during reorg: block_number={}", height);
    co_return fail("Block download/save deferred while reorganizing.");
  }
  std::uint32_t tip = 0;
  auto expected = expected_next_height(deps_.chain, &tip);
  if (!expected) co_return fail(std::move(expected.error()));
  if (height < *expected) {
    base::log_info(kDownloadTarget,
                   "[download] block is no longer next expected height: block_number={} current_height={} "
                   "expected_height={}",
                   height, tip, *expected);
    discard();
    co_return fail("Incoming block is no longer the next expected height.");
  }

  auto joined = in_memory ? assemble_block_from_memory(torrent, height, *memory)
                          : create_block_file(deps_.chain.db, height, torrent.info.info_hash);
  if (!joined) co_return fail(std::move(joined.error()));
  // Named, not a temporary of the co_await expression (g++ 12 destroys those twice).
  const base::Bytes bytes = std::move(*joined);
  auto save = [&] { return save_downloaded_block(torrent, height, bytes, staged_path, sync_replay, in_memory, *memory); };
  std::function<Result<void>()> judged = save;
  co_return co_await save_fetching_missed_entries(height, std::move(judged));
}

asio::awaitable<Result<void>> TorrentSystem::save_fetching_missed_entries(std::uint32_t height,
                                                                          std::function<Result<void>()> save) {
  const std::uint64_t mark = deps_.registry_misses ? deps_.registry_misses->mark() : 0;
  auto saved = co_await blocking(save);
  // A block refused while its checks missed registry entries is judged again
  // once peers gave them: the verdict is the one a node holding them gives.
  for (int round = 0; !saved && deps_.wallets && deps_.registry_misses && round < 3; ++round) {
    auto missed = deps_.registry_misses->since(mark);
    if (missed.empty()) break;
    const std::size_t fetched = co_await fetch_missed_entries(std::move(missed), std::nullopt);
    if (fetched == 0) break;
    base::log_info(kDownloadTarget, "[download] judging block {} again with {} fetched registry entries", height,
                   fetched);
    saved = co_await blocking(save);
  }
  co_return saved;
}

asio::awaitable<std::size_t> TorrentSystem::fetch_missed_entries(std::vector<base::Bytes> addresses,
                                                                 std::optional<std::string> sender_ip) {
  if (!deps_.wallets || !deps_.pool || addresses.empty()) co_return 0;
  std::size_t fetched = 0;
  for (const auto& link : sender_links(sender_ip)) {
    if (fetched >= addresses.size()) break;
    fetched += co_await peers::fetch_registry_entries(link, *deps_.wallets, *deps_.pool, addresses);
  }
  co_return fetched;
}

std::vector<peers::PeerLink> TorrentSystem::sender_links(const std::optional<std::string>& sender_ip) const {
  std::vector<peers::PeerLink> links;
  if (sender_ip) {
    if (auto e = deps_.registry->miner_entry_for_ip(chain::ip_to_binary16(*sender_ip)); e && e->stream)
      links.push_back(peers::PeerLink{*sender_ip + ":" + std::to_string(e->port), e->stream, deps_.registry,
                                      deps_.channels});
  }
  if (links.empty())
    for (auto& [peer, stream] : deps_.registry->ready_miner_peers())
      links.push_back(peers::PeerLink{peer, stream, deps_.registry, deps_.channels});
  return links;
}

Result<void> TorrentSystem::save_downloaded_block(const chain::Torrent& torrent, std::uint32_t height,
                                                  base::ByteView bytes, const std::filesystem::path& staged_path,
                                                  bool sync_replay, bool in_memory, InMemoryPieces& memory) {
  auto discard = [&] {
    if (in_memory) {
      std::lock_guard g(memory.m);
      memory.pieces.clear();
    } else {
      (void)clear_block_pieces(deps_.chain.db, height, torrent.info.info_hash);
    }
  };
  if (bytes.size() != torrent.info.length) return fail("Downloaded candidate length does not match torrent metadata.");
  if (chain::piece_digest(bytes) != torrent.info.info_hash) {
    base::log_error(kSaveTarget, "[download] combined hash mismatch: block_number={}", height);
    discard();
    return fail("Hash validation failed for complete block");
  }
  auto block = store::load_by_binary_data(bytes);
  if (!block) {
    const std::string text = "Failed to load block from binary: " + block.error();
    base::log_error(kSaveTarget, "[download] failed to load block from binary: block_number={} err={}", height, text);
    discard();
    return fail(text);
  }
  if (chain::compute_block_hash(block->header) != torrent.info.block_hash) {
    discard();
    return fail("Candidate header hash does not match torrent metadata.");
  }
  if (!torrent.info.previous_hash.empty() && torrent.info.previous_hash != block->header.unmined_block.previous_hash) {
    discard();
    return fail("Candidate previous hash does not match torrent metadata.");
  }
  auto signatures = deps_.sink->verify_block(*block);
  if (!signatures) {
    base::log_error(kSaveTarget, "[download] block verification failed: block_number={} err={}", height,
                    signatures.error());
    discard();
    return fail(std::move(signatures.error()));
  }
  // The save's time is the header's, which verification checked; the save
  // builds the canonical record from the block itself.
  auto saved = deps_.sink->save_block(*block, torrent.info.block_hash, *signatures,
                                      block->header.unmined_block.timestamp, sync_replay);
  if (!saved) {
    base::log_error(kSaveTarget, "[download] save_block failed: block_number={} err={}", height, saved.error());
    discard();
    return fail(std::move(saved.error()));
  }
  // The peer's staged copy goes once it equals the record built from the block.
  const std::filesystem::path canonical = folder_.canonical_torrent_path(height);
  if (!staged_path.empty() && staged_path != canonical) {
    auto staged = read_whole_file(staged_path);
    auto same = staged ? folder_.torrent_file_matches(canonical, *staged) : Result<bool>(false);
    if (!staged) {
      base::log_error(kSaveTarget, "[download] failed to promote staged torrent: block_number={} err={}", height,
                      "Staged torrent does not exist for block " + std::to_string(height) + " at " +
                          staged_path.string());
    } else if (same && *same) {
      (void)folder_.remove_staged_torrent_file(staged_path);
    } else {
      base::log_warn(kSaveTarget,
                     "[download] peer's torrent differs from the one built from the saved block: block_number={}",
                     height);
    }
  }
  discard();
  return {};
}

asio::awaitable<std::string> TorrentSystem::receive_torrent(base::Bytes record, std::uint32_t height,
                                                            std::string peer_text, protocol::SharedStream stream) {
  const store::ChainState& chain = deps_.chain;
  const peers::PeerLink link{peer_text, stream, deps_.registry, deps_.channels};
  // Only miner peers announce blocks: a tool or an unregistered connection
  // could otherwise stage files, start downloads and trigger recoveries.
  if (deps_.registry->connection_role(peer_text) != peers::PeerRole::Miner) {
    base::log_warn(kReceiveTarget, "[broadcast] ignored torrent from non-miner connection: peer={} height={}",
                   peer_text, height);
    co_return "Torrent ignored from non-operational peer.";
  }
  if (!deps_.registry->miner_peer_is_ready(peer_text)) {
    const std::uint32_t h = local_height(chain);
    const bool syncing = deps_.flags && deps_.flags->mode() == store::NodeMode::Syncing;
    if (distance(height, h) <= kOrphanWindow) {
      base::log_warn(kReceiveTarget,
                     "[broadcast] accepting torrent from non-operational peer within orphan window: peer={} "
                     "local_height={} height={}",
                     peer_text, h, height);
    } else if (syncing && h < height && height <= saturating_add(h, 64)) {
      base::log_warn(kReceiveTarget,
                     "[broadcast] staging near-tip torrent from non-operational peer during sync: peer={} "
                     "local_height={} height={}",
                     peer_text, h, height);
    } else {
      base::log_warn(kReceiveTarget,
                     "[broadcast] ignored torrent from non-operational peer outside orphan window: peer={} "
                     "local_height={} height={}",
                     peer_text, h, height);
      co_return "Torrent ignored from non-operational peer.";
    }
  }
  auto expected_or = expected_next_height(chain);
  const std::uint32_t expected = expected_or ? *expected_or : 0;
  const std::uint32_t h2 = local_height(chain);
  if (height < expected && (height == 0 || distance(height, h2) > kOrphanWindow)) co_return "Torrent ignored as stale.";

  auto mode = [&] { return deps_.flags ? deps_.flags->mode() : store::NodeMode::Normal; };
  std::string answer;
  bool download_now = false;
  const auto first = mode();
  if (first != store::NodeMode::Normal || mode() == store::NodeMode::Syncing) {
    answer = "Torrent staged while startup/syncing.";
  } else if (mode() == store::NodeMode::Reorganizing) {
    answer = "Torrent staged while reorganizing.";
  } else {
    answer = height == expected ? "Torrent accepted and saved." : "Torrent staged for later processing.";
    download_now = height == expected;
  }

  auto parsed = chain::parse_torrent_metadata(record);
  if (!parsed) {
    base::log_warn(kReceiveTarget, "[broadcast] torrent parse failed: height={}", height);
    co_return "Torrent rejected.";
  }
  // Every announcer holds the block, a copy's sender too: its pieces may come from any of them.
  holders_.add(parsed->info.info_hash, peer_text);
  const std::string key = chain::piece_digest(record);
  if (cache_.contains(key)) co_return "Torrent already seen.";
  // A block this node holds already (a peer's relay of it, or its tip
  // announced once a sync ended): nothing to fetch, and no fork to look into.
  if (height < expected && folder_.holds_canonical(height, record)) {
    cache_.record_received(key, height);
    co_return "Torrent already seen.";
  }

  std::optional<std::string> sender_ip = ip_of(peer_text);
  // The entry or map record of a miner this node lacks is asked of the sender, and that
  // reply comes over the sender's link, read only by the command loop that
  // runs this handler: awaited here, it could not arrive before the wait's
  // end. Such a record is judged in a task of its own, one per sender at a
  // time, and the sender answered now.
  const std::string sender = sender_ip.value_or(peer_text);
  if ((co_await lacks_miner_entry(*parsed) || lacks_miner_record(*parsed)) && judging_later_.claim(sender)) {
    spawn([this, torrent = std::move(*parsed), height, sender_ip, download_now, link, key, expected, h2, sender] {
      return judge_announced_later(torrent, AnnouncedRecord{height, sender_ip, download_now, link, key, expected, h2},
                                   sender);
    });
    co_return answer;
  }
  // Named, not a temporary of the co_await expression (g++ 12 destroys those twice).
  const AnnouncedRecord announced{height, std::move(sender_ip), download_now, link, key, expected, h2};
  const bool judged = co_await judge_announced(*parsed, announced, false);
  co_return judged ? answer : std::string("Torrent rejected.");
}

asio::awaitable<void> TorrentSystem::judge_announced_later(chain::Torrent torrent, AnnouncedRecord record,
                                                           std::string sender) {
  (void)co_await judge_announced(torrent, record, true);
  judging_later_.release(sender);
}

asio::awaitable<bool> TorrentSystem::judge_announced(const chain::Torrent& torrent, const AnnouncedRecord& r,
                                                     bool fetch_miner) {
  const std::uint32_t height = r.height;
  const auto& link = r.link;
  auto accepted = co_await accept_peer_torrent(torrent, height, r.sender_ip, r.download_now, false, fetch_miner);
  if (!accepted) {
    base::log_warn(kReceiveTarget, "[broadcast] torrent rejected: height={} err={}", height, accepted.error());
    // A record above the tip whose parent (or block 0) is not here yet takes
    // no slot, but the peer may be ahead: its height is asked before anything
    // else. The next height counts too: a record there that does not link to
    // the tip comes from a branch at least one block longer than this node's,
    // and a sender that announces it once and then nothing more would
    // otherwise never be looked into.
    const std::string& why = accepted.error();
    const bool ahead_unlinked = height >= r.expected && (why.find(verify::kUnlinkedRecord) != std::string::npos ||
                                                        why.find(verify::kUnjudgedRecord) != std::string::npos);
    if (is_chain_mismatch_error(accepted.error()) || ahead_unlinked)
      spawn([this, reason = accepted.error(), height, link] { return recover_for_peer(reason, height, link); });
    co_return false;
  }
  cache_.record_received(r.key, height);
  if (*accepted)
    spawn([this, staged = std::move(**accepted), height, link]() mutable {
      return run_torrent_download(std::move(staged), height, link);
    });
  else
    spawn([this, torrent, height, link]() mutable { return probe_staged_sender(std::move(torrent), height, link); });
  if (height > r.expected) {
    base::log_warn(kReceiveTarget,
                   "[broadcast] incoming height {} is ahead of expected next height {}, triggering orphan check",
                   height, r.expected);
    spawn([this, height, link] { return recover_for_peer("incoming height mismatch", height, link); });
  } else if (height < r.expected) {
    base::log_warn(kReceiveTarget,
                   "[broadcast] incoming height {} is below expected next height {}, but within orphan window of "
                   "local height {}, triggering orphan check",
                   height, r.expected, r.local);
    spawn([this, height, link] {
      return recover_for_peer("incoming height behind tip within orphan window", height, link);
    });
  }
  co_return true;
}

asio::awaitable<void> TorrentSystem::run_torrent_download(StagedRecord record, std::uint32_t height,
                                                          peers::PeerLink peer) {
  auto result = co_await setup_block_download(record.torrent, height, record.staged_path, false, false);
  if (result) {
    base::Bytes bytes = chain::torrent_to_bytes(record.torrent);
    co_await announce(std::move(bytes), height);
    co_return;
  }
  const std::string& t = result.error();
  if (t.find("Incoming block is no longer the next expected height.") != std::string::npos) {
    const std::uint32_t d = local_height(deps_.chain);
    if (height != 0 && distance(height, d) <= kOrphanWindow) {
      base::log_warn(kReceiveTarget, "[broadcast] stale downloaded block is inside orphan window: height={} "
                     "local_height={} err={}", height, d, t);
      co_await recover_for_peer(t, height, peer);
    } else {
      base::log_info(kReceiveTarget, "[broadcast] ignored stale downloaded block: height={} err={}", height, t);
    }
    co_return;
  }
  if (is_download_already_active(t))
    base::log_info(kReceiveTarget, "[broadcast] setup_download skipped: height={} err={}", height, t);
  else
    base::log_error(kReceiveTarget, "[broadcast] setup_download error: height={} err={}", height, t);
  // Announced while every link of this node was still in its set-up (after a
  // start, a restart or a partition's end): nobody announces the block again
  // before the next one, which may never come, so the download is tried once
  // more as soon as a link is ready. The sender's probe goes on meanwhile.
  if (t.starts_with(kNoPeerForBlockText))
    spawn([this, record, height]() mutable { return download_once_linked(std::move(record), height); });
  if (is_chain_mismatch_error(t))
    co_await recover_for_peer(t, height, peer);
  else
    co_await probe_staged_sender(std::move(record.torrent), height, std::move(peer));
}

asio::awaitable<void> TorrentSystem::download_once_linked(StagedRecord record, std::uint32_t height) {
  const auto until = std::chrono::steady_clock::now() + kReadyLinkWait;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (deps_.registry->count_ready_miner_connections() == 0) {
    if (std::chrono::steady_clock::now() >= until) co_return;
    timer.expires_after(std::chrono::milliseconds(200));
    co_await timer.async_wait(asio::use_awaitable);
  }
  {
    // A record its sender's probe evicted meanwhile is not fetched.
    std::lock_guard g(staged_m_);
    if (!staged_.contains(record.staged_path.string())) co_return;
  }
  base::log_info(kReceiveTarget, "[broadcast] retrying the download of block {} over a link now ready", height);
  auto again = co_await setup_block_download(record.torrent, height, record.staged_path, false, false);
  if (!again) {
    base::log_info(kReceiveTarget, "[broadcast] setup_download error on retry: height={} err={}", height,
                   again.error());
    co_return;
  }
  co_await announce(chain::torrent_to_bytes(record.torrent), height);
}

asio::awaitable<void> TorrentSystem::probe_staged_sender(chain::Torrent torrent, std::uint32_t height,
                                                         peers::PeerLink peer) {
  const std::filesystem::path path = folder_.staged_torrent_path(height, chain::torrent_to_bytes(torrent));
  auto staged = [&] {
    std::lock_guard g(staged_m_);
    return staged_.contains(path.string());
  };
  auto info_hash = base::hex_decode(torrent.info.info_hash);
  auto expected = expected_piece_digest(torrent, 1);
  if (!staged() || !info_hash || !expected || torrent.info.piece_length == 0) co_return;
  // Named, not temporaries of the co_await expression (g++ 12 destroys those twice).
  const DownloadEnv env = download_env();
  const PieceSource source{peer.peer, peer.stream};
  auto ask_piece = [&]() {
    return request_piece(env, source, height, 1, torrent.info.piece_length, torrent.info.length, *info_hash);
  };
  auto still_announced = [&]() -> asio::awaitable<bool> {
    auto now = co_await unpack_remote_torrent(peer, height);
    co_return now && now->info.info_hash == torrent.info.info_hash;
  };
  // A peer that switches branches (undoes its blocks and puts them back)
  // refuses the block honestly while it is off the record's branch, and may
  // be back on it by the time its record is asked. A refusal shows a
  // withheld block only when the peer, asked again once its record was seen
  // to match, refuses again and still announces the record after that.
  std::string why;
  bool charged = true;
  for (int asked = 0; asked < 2; ++asked) {
    auto piece = co_await ask_piece();
    if (piece) {
      if (chain::piece_digest(*piece) == *expected) co_return;
      why = "its first piece does not match the record";
      break;
    }
    // Not obtained: the peer may be slow or cut off, which shows nothing.
    if (piece.error().starts_with("Timed out") || piece.error().starts_with("Piece reply channel closed")) co_return;
    why = piece.error();
    if (!piece.error().starts_with(kNoPieceText)) break;
    // A peer that has left the branch since it announced the record no
    // longer holds the block: its record goes, at no cost to it.
    charged = co_await still_announced();
    if (!charged) break;
  }
  if (!staged()) co_return;
  {
    std::lock_guard g(staged_m_);
    staged_.erase(path.string());
  }
  (void)co_await blocking([&] { return folder_.remove_staged_torrent_file(path); });
  base::log_warn(kReceiveTarget,
                 "[broadcast] evicted a staged record whose block its sender does not serve: peer={} height={} "
                 "info_hash={} charged={} err={}",
                 peer.peer, height, torrent.info.info_hash, charged, why);
  if (charged) co_await charge_bad_torrent(peer.peer);
}

asio::awaitable<void> TorrentSystem::charge_bad_torrent(const std::string& peer_text) {
  if (!deps_.reputation) co_return;
  if (auto ip = ip_of(peer_text))
    co_await blocking([&] {
      deps_.reputation->score_ip(*ip, "miner", verify::IpPenaltyReason::BadTorrent,
                                 static_cast<std::uint32_t>(std::time(nullptr)));
      return 0;
    });
}

asio::awaitable<void> TorrentSystem::recover_for_peer(std::string reason, std::uint32_t height,
                                                      peers::PeerLink peer) {
  if (!deps_.registry->miner_peer_is_ready(peer.peer)) {
    base::log_warn(kReceiveTarget,
                   "[broadcast] no orphan check for a peer that is not a ready member: peer={} height={} reason={}",
                   peer.peer, height, reason);
    co_return;
  }
  co_await run_orphan_recovery(std::move(reason), height, std::move(peer));
}

asio::awaitable<void> TorrentSystem::run_orphan_recovery(std::string reason, std::uint32_t height,
                                                         peers::PeerLink peer) {
  if (!deps_.flags || !deps_.recovery || !deps_.sync) co_return;
  RecoveryFlags& flags = *deps_.recovery;
  auto normal = [&] { return deps_.flags->mode() == store::NodeMode::Normal; };
  if (!normal()) {
    // Announced while the node syncs (a catch-up, a set-up, its start): the
    // check is queued, not lost, and runs once the node is back in normal
    // mode. A peer that claims a branch just then is not passed over.
    flags.queue(height, peer);
    flags.recheck_queued.store(true);
    bool waiting = false;
    if (!flags.waiting_for_normal.compare_exchange_strong(waiting, true)) co_return;
    base::log_info(kReceiveTarget, "[broadcast] orphan check deferred until the node is in normal mode again: "
                   "reason={} incoming_height={} peer={}", reason, height, peer.peer);
    const auto until = std::chrono::steady_clock::now() + deps_.normal_mode_wait;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!normal() && std::chrono::steady_clock::now() < until) {
      timer.expires_after(std::chrono::milliseconds(200));
      co_await timer.async_wait(asio::use_awaitable);
    }
    flags.waiting_for_normal.store(false);
    if (!normal() || !flags.recheck_queued.exchange(false)) co_return;
    if (const std::uint32_t queued = flags.queued_recheck_height.exchange(0); queued != 0) height = queued;
    if (auto from = flags.take_queued_link()) peer = std::move(*from);
    reason = "announced while the node synced";
  }
  bool idle = false;
  if (!flags.orphan_check_running.compare_exchange_strong(idle, true)) {
    flags.queue(height, peer);
    flags.recheck_queued.store(true);
    base::log_warn(kReceiveTarget, "[broadcast] orphan check already running, queued recheck: reason={} "
                   "incoming_height={}", reason, height);
    co_return;
  }
  for (;;) {
    {
      struct Running {
        RecoveryFlags& flags;
        ~Running() { flags.orphan_check_running.store(false); }
      } running{flags};
      co_await orphan_recovery_pass(reason, height, peer);
    }
    // A recheck queued after the check's own last look for one, while it was
    // still counted as running, has no check left to take it: this one runs
    // it, unless another recovery has begun meanwhile.
    if (!flags.recheck_queued.load() || deps_.flags->mode() != store::NodeMode::Normal) co_return;
    idle = false;
    if (!flags.orphan_check_running.compare_exchange_strong(idle, true)) co_return;
    if (const std::uint32_t queued = flags.queued_recheck_height.load(); queued != 0) height = queued;
    if (auto from = flags.take_queued_link()) peer = std::move(*from);
    reason = "recheck queued as the last check ended";
  }
}

asio::awaitable<void> TorrentSystem::orphan_recovery_pass(std::string reason, std::uint32_t height,
                                                          peers::PeerLink peer) {
  const std::uint32_t h = local_height(deps_.chain);
  // The peer's own answer decides a catch-up: an announced height alone never
  // pauses mining.
  auto answered = co_await peers::remote_height(peer);
  std::uint32_t r = height;
  if (!answered)
    base::log_warn(kReceiveTarget, "[broadcast] failed to refresh remote height before orphan check: {}",
                   answered.error());
  else
    r = *answered;
  base::log_warn(kReceiveTarget, "[broadcast] triggering orphan check: reason={} local_height={} remote_height={}",
                 reason, h, r);
  std::optional<std::string> error;
  if (answered && r > saturating_add(h, kOrphanWindow)) {
    base::log_info(kReceiveTarget, "[sync] live catch-up started: local_height={} remote_height={}", h, r);
    auto guard = co_await peers::pause_mining(*deps_.flags);
    // Within its bound: a peer that claimed a height and serves no block
    // loses its connection, and with it the lock.
    peers::CatchUpWatchdog watchdog(deps_.executor, *deps_.registry, [this] { return local_height(deps_.chain); },
                                    "[sync] live catch-up", std::string(kReceiveTarget), peer.peer, peer.stream,
                                    std::chrono::steady_clock::now() + deps_.catch_up_deadline, deps_.catch_up_stall);
    watchdog.catching_up(h);
    auto synced = co_await deps_.sync->syncing(peer);
    watchdog.caught_up();
    // Charged only when it answered and its answers served no block: an
    // honest peer cut off mid catch-up sends nothing at all.
    if (!synced && watchdog.expired() && local_height(deps_.chain) == h && watchdog.peer_sent_bytes()) {
      deps_.sync->hold_stalled_peer(peer.peer, r);
      co_await charge_bad_torrent(peer.peer);
    }
    if (!synced) {
      error = "Live catch-up sync failed: " + synced.error();
    } else {
      const std::uint32_t h2 = local_height(deps_.chain);
      auto again = co_await peers::remote_height(peer);
      std::uint32_t r2 = r;
      if (!again)
        base::log_warn(kReceiveTarget, "[sync] live catch-up failed to refresh post-sync remote height: {}",
                       again.error());
      else
        r2 = *again;
      if (r2 != h2) {
        auto checked = co_await deps_.sync->sync_check(peer, h2, r2, std::min(h2, r2), true);
        if (!checked)
          base::log_warn(kReceiveTarget, "[sync] live catch-up post-sync orphan check error: {}", checked.error());
      }
    }
    watchdog.disarm();
    guard.release();
    if (!error) base::log_info(kReceiveTarget, "[sync] live catch-up complete, normal mode restored");
  } else {
    auto checked = co_await deps_.sync->sync_check(peer, h, r, height, false);
    if (!checked) error = "Orphan check failed: " + checked.error();
  }
  if (error && is_download_already_active(*error))
    base::log_info(kReceiveTarget, "[broadcast] orphan/sync recovery skipped: {}", *error);
  else if (error)
    base::log_error(kReceiveTarget, "[broadcast] orphan/sync recovery error: {}", *error);
}

}  // namespace tarnwickfell::torrent
