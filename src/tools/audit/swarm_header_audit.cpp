// swarm_header_audit: audits the stored block of one height against its
// torrent record, its own header and bytes, and the miner's proof, one line
// per check, then the verdict.
// Usage: swarm_header_audit <block_number> [miner_public_key_hex]
#include <unistd.h>

#include <cstdlib>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/file_io.hpp"
#include "base/hex.hpp"
#include "chain/address.hpp"
#include "chain/block.hpp"
#include "chain/keys.hpp"
#include "chain/torrent.hpp"
#include "client/chain_file_bounds.hpp"
#include "client/lookup.hpp"
#include "client/tool_runtime.hpp"
#include "client/wallet_registry_lookup.hpp"
#include "client/wallet_path.hpp"
#include "config/network_paths.hpp"
#include "store/block_file.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

constexpr std::size_t kLineWidth = 107;        // label and status
constexpr std::size_t kPieceStatusWidth = 87;  // the status of a piece line
constexpr int kExitValidated = 0;
constexpr int kExitNotValidated = 1;  // a failed check, or no audit at all

struct Audit {
  std::uint32_t height = 0;
  std::optional<base::Bytes> miner_key;  // from the command line
};

struct Check {
  std::string label;
  bool passed = false;
  std::size_t status_width = 0;  // 0: what makes the line kLineWidth long
};

// Green and red only on a terminal, and never when NO_COLOR is set.
bool colour_output() { return ::isatty(STDOUT_FILENO) == 1 && std::getenv("NO_COLOR") == nullptr; }

std::string check_line(const Check& check, bool colour) {
  std::string status = check.passed ? "[PASSED]" : "[FAILED]";
  if (colour) status = (check.passed ? "\x1b[32m" : "\x1b[31m") + status + "\x1b[0m";
  const std::size_t width = check.status_width != 0             ? check.status_width
                            : kLineWidth > check.label.size() ? kLineWidth - check.label.size()
                                                              : 0;
  const std::string pad(width > status.size() ? width - status.size() : 0, ' ');
  return check.label + pad + status + "\n";
}

int stop(const std::string& text) {
  print_text(stderr, text);
  return kExitNotValidated;
}

// The line of a file that was refused for what it is (a FIFO, a device, too large).
std::string refusal_line(const std::string& path, const base::FileBound& bound, const base::UserFileError& error) {
  return "Error: cannot read " + std::string(bound.kind) + " '" + path + "': " + error.text + "\n";
}

// The file within its bound, or the line that says why not.
std::expected<base::Bytes, std::string> read_bounded(const std::string& path, const base::FileBound& bound) {
  auto read = base::read_user_file(path, bound);
  if (!read && read.error().refused()) return std::unexpected(refusal_line(path, bound, read.error()));
  if (!read) return std::unexpected("Error: cannot open " + std::string(bound.kind) + " '" + path + "'\n");
  return base::Bytes(read->begin(), read->end());
}

asio::awaitable<int> audit(Audit run) {
  const config::NetworkPaths paths = client::tool_network_paths();
  const store::BlockFolder blocks{paths.block_dir, paths.address_suffix};
  const std::string block_path = paths.block_dir + "/" + blocks.file_name(run.height);
  const std::string torrent_path = paths.torrent_dir + "/" + std::to_string(run.height) + ".torrent";

  const auto torrent_bytes = read_bounded(torrent_path, kTorrentFileBound);
  if (!torrent_bytes) co_return stop(torrent_bytes.error());
  const auto torrent = chain::parse_torrent_metadata(*torrent_bytes);
  if (!torrent) co_return stop("Error: " + torrent.error() + "\n");
  const chain::TorrentInfo& info = torrent->info;

  // The header is read from the block file: what stands there is checked
  // first, so a FIFO never holds the open.
  if (auto checked = base::open_user_file(block_path, kBlockFileBound); !checked && checked.error().refused())
    co_return stop(refusal_line(block_path, kBlockFileBound, checked.error()));
  const auto header = store::unpack_header(blocks, run.height);
  if (!header) co_return stop("Error: " + header.error() + "\n");
  const chain::UnminedBlock& unmined = header->unmined_block;
  const std::string block_hash = chain::compute_block_hash(*header);
  const auto hash_value = base::hash_hex_to_u64(block_hash);

  // The miner's key must be the key of the address the header names, given
  // here or fetched (the registry lookup checks that itself).
  base::Bytes miner_key;
  if (run.miner_key) {
    miner_key = std::move(*run.miner_key);
  } else {
    auto keys = ask_and_open_wallet();
    if (!keys) co_return stop(keys.error() + "\n");
    auto fetched = co_await wallet_registry_lookup(unmined.miner, std::move(*keys), resolve_node_address());
    if (!fetched) co_return stop("Error: " + fetched.error() + "\n");
    miner_key = std::move(*fetched);
  }
  const auto miner_address = chain::parse_short_address(unmined.miner);
  const auto key_address = chain::short_address_from_public_key(miner_key);
  const bool key_is_miners = miner_address && key_address && *miner_address == *key_address;

  const auto block = read_bounded(block_path, kBlockFileBound);
  if (!block) co_return stop(block.error());
  if (block->size() < chain::kEmptyBlockSize) co_return stop("Error: block file is shorter than the complete header.\n");
  const std::string proof =
      base::hex_lower(base::ByteView(*block).subspan(store::kMinerProofOffset, chain::kMinerProofSize));

  std::vector<Check> checks = {
      {"timestamp match: ", unmined.timestamp == info.timestamp},
      {"nonce match: ", unmined.nonce == info.nonce},
      {"wallet address match: ", unmined.miner == torrent->mined_by},
      {"block difficulty check: ", hash_value && *hash_value < info.this_block_difficulty},
      {"VRF match: ", header->vrf == info.vrf},
      {"file size check: ", block->size() == info.length},
      {"block header hash check: ", block_hash == info.block_hash},
      {"VRF validation check: ", chain::block_vrf_fold(unmined) == header->vrf},
      {"VRF Proof check: ",
       key_is_miners && chain::verify_signature_hex(block_hash, proof, base::hex_lower(miner_key))},
  };
  for (const auto& piece : info.pieces) {
    // A well-formed entry is {index: digest}; a piece beyond the file fails.
    for (const auto& [index, digest] : piece) {
      const base::ByteView span = chain::piece_span(info, *block, index);
      const bool inside = !span.empty() || info.length == 0;
      checks.push_back({"piece " + std::to_string(index) + " hash check: ",
                        inside && chain::piece_digest(span) == digest, kPieceStatusWidth});
    }
  }
  checks.push_back({"block hash check: ", chain::piece_digest(*block) == info.info_hash});

  const bool colour = colour_output();
  std::string report;
  bool all_passed = true;
  for (const Check& check : checks) {
    report += check_line(check, colour);
    all_passed = all_passed && check.passed;
  }
  report += "\nBlock " + std::to_string(run.height) + (all_passed ? " fully validated.\n" : " FAILED validation.\n");
  print_text(stdout, report);
  co_return all_passed ? kExitValidated : kExitNotValidated;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    print_text(stderr, "Usage: " + std::string(argc > 0 ? argv[0] : "swarm_header_audit") +
                           " <block_number> [miner_public_key_hex]\n");
    return kExitUsage;
  }
  Audit run;
  const auto height = parse_block_number(argv[1]);
  // A refused argument is refused input (kExitUsage), not a failed audit.
  const auto refuse = [](std::string_view text) {
    print_text(stderr, text);
    return kExitUsage;
  };
  if (!height) return refuse("Block number must be an integer.\n");
  run.height = *height;
  if (argc == 3) {
    auto key = base::hex_decode(argv[2]);
    if (!key) return refuse("Error: supplied miner public key is invalid.\n");
    run.miner_key = std::move(*key);
  }
  return run_tool_routine([&] { return audit(std::move(run)); });
}
