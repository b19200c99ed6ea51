// The restore tools' skeleton and the restore session (command 40 with the
// rebuilt keys).
#include "client/wallet_restore.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <cstdio>

#include "base/fatal.hpp"
#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "chain/address.hpp"
#include "chain/keys.hpp"
#include "chain/wallet_file.hpp"
#include "client/account_input.hpp"
#include "client/file_prompt.hpp"
#include "client/hidden_prompt.hpp"
#include "client/lookup.hpp"
#include "client/prompt.hpp"
#include "client/request_builder.hpp"
#include "client/tool_runtime.hpp"
#include "protocol/frames.hpp"

namespace tarnwickfell::client {
namespace {

constexpr std::uint64_t kVanityLookupCommand = static_cast<std::uint64_t>(protocol::CommandCode::wallet_vanity_lookup);

bool has_white_space(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (base::is_white_space(base::utf8_next(text, at))) return true;
  }
  return false;
}

struct Paths {
  std::string source;
  std::string wallet;
};

// The command line or the dialogue; nothing after printing why.
std::optional<Paths> gather_paths(int argc, char** argv, const RestoreTool& tool, int& status) {
  if (argc == 3) return Paths{argv[1], argv[2]};
  if (argc == 4) return Paths{argv[1], join_path_text(argv[2], argv[3])};
  if (argc != 1) {
    print_text(stdout, tool.usage);
    status = kExitUsage;
    return std::nullopt;
  }
  auto source = prompt_file_path(tool.source_prompt);
  if (!source) {
    print_line(stderr, source.error());
    status = kExitRefusedInput;
    return std::nullopt;
  }
  auto folder = prompt_file_path("Please enter the directory path where the rebuilt wallet JSON should be written: ");
  if (!folder) {
    print_line(stderr, folder.error());
    status = kExitRefusedInput;
    return std::nullopt;
  }
  auto name = prompt_file_name("Please enter the filename for the rebuilt wallet JSON: ");
  if (!name) {
    print_line(stderr, name.error());
    status = kExitRefusedInput;
    return std::nullopt;
  }
  return Paths{std::move(*source), join_path_text(expand_home(*folder), *name)};
}

bool something_at(const std::string& path) {
  std::error_code ec;
  (void)std::filesystem::symlink_status(path, ec);
  return !ec;
}

}  // namespace

std::optional<std::string> vanity_from_reply(base::ByteView payload) {
  const std::string text = base::utf8_lossy(base::as_chars(payload));
  const std::string_view trimmed = base::trim_white_space(text);
  if (trimmed.empty() || trimmed.starts_with("error:")) return std::nullopt;
  const auto dot = trimmed.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view name = trimmed.substr(0, dot);
  while (!name.empty()) {
    std::size_t at = 0;
    if (!base::is_white_space(base::utf8_next(name, at))) break;
    name.remove_prefix(at);
  }
  if (name.empty()) return std::nullopt;
  std::string vanity = std::string(name) + "." + std::string(trimmed.substr(dot + 1));
  // What goes into the wallet file must be a vanity address of this network.
  if (has_white_space(vanity)) return std::nullopt;
  const auto bytes = vanity_bytes_from_text(vanity);
  if (!bytes || bytes->back() != chain::kTestNetworkByte) return std::nullopt;
  return vanity;
}

asio::awaitable<std::optional<std::string>> purse_restore_session(std::string short_address,
                                                                  std::string public_key_hex,
                                                                  base::SecretString private_key_hex,
                                                                  std::vector<std::string> endpoints,
                                                                  SessionLimits limits) {
  const protocol::RequestId id = draw_request_id();
  for (const std::string& text : endpoints) {
    auto endpoint = parse_endpoint_text(text);
    if (!endpoint) continue;
    NodeCall call{WalletKeys{public_key_hex, private_key_hex}, short_address, *endpoint, kVanityLookupCommand, id};
    auto payload = co_await node_call(std::move(call), limits);
    if (!payload) continue;
    co_return vanity_from_reply(*payload);  // the first reply decides, whatever it says
  }
  co_return std::nullopt;
}

asio::awaitable<std::optional<std::string>> purse_restore_session(std::string short_address,
                                                                  std::string public_key_hex,
                                                                  base::SecretString private_key_hex) {
  co_return co_await purse_restore_session(std::move(short_address), std::move(public_key_hex),
                                           std::move(private_key_hex), resolve_node_address());
}

std::optional<base::Bytes> checked_private_key(std::string_view private_key_hex) {
  auto public_key = chain::wallet_keys_from_private_hex(private_key_hex);
  if (!public_key) {
    print_line(stdout, "Error: " + public_key.error());
    return std::nullopt;
  }
  return std::move(*public_key);
}

int run_restore(int argc, char** argv, const RestoreTool& tool) {
  int status = kExitNoResult;
  auto paths = gather_paths(argc, argv, tool, status);
  if (!paths) return status;
  const base::SecretString encryption_key = hidden_key_answer(kEncryptionKeyPrompt);
  const std::string source = expand_home(paths->source);
  const std::string wallet_path = expand_home(paths->wallet);
  if (std::error_code ec; std::filesystem::is_directory(wallet_path, ec)) {
    print_line(stderr, std::string(kWalletPathIsFolderText) + wallet_path);
    return kExitNoResult;
  }
  if (something_at(wallet_path)) {
    print_line(stderr, std::string(kWalletExistsText) + wallet_path);
    return kExitNoResult;
  }

  auto restored = tool.read_key(source, std::string_view(encryption_key.data(), encryption_key.size()));
  if (!restored) return kExitNoResult;

  const auto address = chain::short_address_from_public_key(restored->public_key);
  if (!address) base::panic("Failed to derive short address bytes");
  auto address_text = chain::format_short_address(*address);
  if (!address_text) base::panic("Failed to encode short address");

  chain::SavedWallet wallet{*address_text, std::nullopt, base::hex_lower(restored->public_key),
                            std::move(restored->key_image_text)};
  wallet.vanity_address =
      run_to_end(purse_restore_session(wallet.short_address, wallet.public_key, restored->private_key_hex));

  if (auto written = chain::write_new_wallet_file(wallet_path, wallet); !written) {
    if (something_at(wallet_path) && written.error().starts_with("Wallet file already exists")) {
      print_line(stderr, std::string(kWalletExistsText) + wallet_path);
    } else {
      print_line(stderr, "Failed to write rebuilt wallet file: " + written.error());
    }
    return kExitNoResult;
  }
  print_line(stdout, "Wallet written to " + wallet_path);
  return kExitResult;
}

}  // namespace tarnwickfell::client
