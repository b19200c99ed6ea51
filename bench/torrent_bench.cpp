// Block torrent throughput on loopback: a 1 MB and an 8 MB block fetched
// piece by piece from 1, 3 and 8 miner peers and joined (the download's
// share of announce-to-saved), beside BM_PieceDigest, the Skein-256 piece
// digest of the same bytes that every piece and the whole block pass
// through. Run with BM_VerifyBlock for the verification the save adds.
// The peers answer from memory; figures are wall-clock.
//
// BM_StagedListing: the staging folder's listing with 64, 512 and 2048
// staged records, kept (the folder settled since its last listing: what
// each record a peer sends meets) beside read (a folder seen for the first
// time, the directory read, parsed and sorted): compare the two as a ratio.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include <asio/use_future.hpp>

#include "chain/torrent.hpp"
#include "rpc/piece_peer.hpp"
#include "torrent/piece_download.hpp"
#include "torrent/torrent_files.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::rpc::testing;

base::Bytes bench_block(std::size_t size) {
  base::Bytes b(size);
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (auto& byte : b) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    byte = static_cast<std::uint8_t>(x);
  }
  return b;
}

void BM_PieceDigest(benchmark::State& state) {
  const base::Bytes block = bench_block(static_cast<std::size_t>(state.range(0)) * 1'000'000);
  for (auto _ : state) benchmark::DoNotOptimize(chain::piece_digest(block));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_PieceDigest)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TorrentFetch(benchmark::State& state) {
  const int peer_count = static_cast<int>(state.range(0));
  const base::Bytes block = bench_block(static_cast<std::size_t>(state.range(1)) * 1'000'000);
  const chain::Torrent torrent =
      *chain::build_torrent(block, miner_address(4), std::string(64, 'b'), std::string(64, 'a'), 1, 1);
  TestServer node;
  node.start("127.0.0.1");
  std::vector<std::unique_ptr<PiecePeer>> peers;
  for (int i = 0; i < peer_count; ++i) {
    peers.push_back(std::make_unique<PiecePeer>("127.0.0." + std::to_string(i + 2), block, torrent.info.piece_length,
                                                Serve::honest));
    if (!connect_miner(node, *peers.back(), 4 + i, "127.0.0.1")) {
      state.SkipWithError("peer registration failed");
      return;
    }
  }
  const torrent::DownloadEnv env{node.state(), &node.registry, &node.channels, node.io().get_executor(), {}};
  const std::uint32_t height = 77;
  for (auto _ : state) {
    auto map = *torrent::new_torrent_map(torrent, node.io().get_executor());
    auto done = asio::co_spawn(node.io(),
                               torrent::download_pieces(torrent, height, env, map,
                                                        std::make_shared<torrent::InMemoryPieces>(), false, false, true),
                               asio::use_future)
                    .get();
    if (!done) {
      state.SkipWithError(done.error().c_str());
      break;
    }
    auto joined = torrent::create_block_file(node.chain.db, height, torrent.info.info_hash);
    if (!joined || chain::piece_digest(*joined) != torrent.info.info_hash) {
      state.SkipWithError("joined block differs");
      break;
    }
    state.PauseTiming();
    (void)torrent::clear_block_pieces(node.chain.db, height, torrent.info.info_hash);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
  state.counters["pieces"] = static_cast<double>(torrent.info.pieces.size());
  peers.clear();
  node.stop();
}
BENCHMARK(BM_TorrentFetch)->ArgsProduct({{1, 3, 8}, {1, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

void BM_StagedListing(benchmark::State& state) {
  const auto records = static_cast<int>(state.range(0));
  const bool kept = state.range(1) == 1;
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("tw-bench-staging-" + std::to_string(::getpid()));
  fs::remove_all(root);
  torrent::TorrentFolder folder(root);
  fs::create_directories(folder.staging_dir_path());
  for (int i = 0; i < records; ++i)
    std::ofstream(folder.staging_dir_path() /
                  (std::to_string(1 + i / 8) + "." + std::string(60, 'a') + std::to_string(1000 + i) + ".torrent"))
        << "x";
  // Settled: the last change a second back.
  timespec stamps[2];
  ::clock_gettime(CLOCK_REALTIME, &stamps[0]);
  stamps[0].tv_sec -= 1;
  stamps[1] = stamps[0];
  ::utimensat(AT_FDCWD, folder.staging_dir_path().c_str(), stamps, 0);
  (void)folder.list_staged_torrents();
  for (auto _ : state) {
    if (kept) {
      benchmark::DoNotOptimize(folder.list_staged_torrents());
    } else {
      const torrent::TorrentFolder fresh(root);
      benchmark::DoNotOptimize(fresh.list_staged_torrents());
    }
  }
  fs::remove_all(root);
}
BENCHMARK(BM_StagedListing)->ArgsProduct({{64, 512, 2048}, {0, 1}})->ArgNames({"records", "kept"})->Unit(benchmark::kMicrosecond);

}  // namespace
