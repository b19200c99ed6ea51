// Fuzz target of settings loading: any file content either loads into NodeSettings or fails with
// a text; the loaded endpoint and address texts then go through their own readers.
#include <cstddef>
#include <cstdint>

#include "config/endpoints.hpp"
#include "config/settings.hpp"
#include "fuzz_support.hpp"

using namespace tarnwickfell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path file = fuzz::scratch_folder() / "settings.ini";
  fuzz::write_file(file, base::ByteView(data, size));
  auto settings = config::load_settings_file(file);
  if (!settings) {
    FUZZ_CHECK(!settings.error().empty());
    return 0;
  }
  for (const auto& peer : settings->piggyback) (void)config::parse_peer_endpoint(peer, settings->rpc_port);
  if (auto ip = config::parse_ip_address(settings->public_ip)) (void)config::ip_is_public(*ip);
  if (auto ip = config::parse_ip_address(settings->listen_ip)) (void)config::ip_address_text(*ip);
  (void)config::local_endpoint_from(*settings);
  (void)config::listen_endpoint_from(*settings);
  return 0;
}
