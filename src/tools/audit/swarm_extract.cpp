// swarm_extract: prints the torrent record that the node keeps on disk for one
// block as the torrent JSON document.
// Usage: swarm_extract <block_number> [--config <settings>]
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/file_io.hpp"
#include "base/json.hpp"
#include "chain/torrent.hpp"
#include "client/chain_file_bounds.hpp"
#include "client/lookup.hpp"
#include "client/tool_runtime.hpp"
#include "client/wallet_path.hpp"
#include "config/network_paths.hpp"

using namespace tarnwickfell;
using namespace tarnwickfell::client;

int main(int argc, char** argv) {
  if (argc < 2) {
    print_text(stderr, "Usage: " + std::string(argc > 0 ? argv[0] : "swarm_extract") + " <block_number>\n");
    return kExitUsage;
  }
  // The height is read as a number before it names a file: the node names
  // the file of a block by its plain decimal height, and nothing else typed
  // here can reach into the path.
  const auto height = parse_block_number(argv[1]);
  if (!height) {
    print_text(stdout, "Please enter a valid number\n");
    return kExitUsage;
  }
  const std::string path = client::tool_network_paths().torrent_dir + "/" + std::to_string(*height) + ".torrent";

  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(path, ec)) {
    print_line(stderr, "Torrent file not found: " + path);
    return kExitNoResult;
  }
  auto read = base::read_user_file(path, kTorrentFileBound);
  if (!read) {
    const std::string_view step = read.error().refused() ? "read" : "open";
    print_line(stderr, "Error: cannot " + std::string(step) + " " + path + ": " + read.error().text);
    return kExitNoResult;
  }
  const base::Bytes bytes(read->begin(), read->end());
  auto torrent = chain::parse_torrent_metadata(bytes);
  if (!torrent) {
    print_line(stderr, "Failed to parse torrent: " + torrent.error());
    return kExitNoResult;
  }
  print_line(stdout, base::json::to_pretty(chain::torrent_to_json(*torrent)));
  return kExitResult;
}
