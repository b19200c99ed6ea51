// The 16-byte IP form of peer records, converted with the C library's
// inet_pton and inet_ntop.
#include "chain/ip_form.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>

namespace tarnwickfell::chain {
namespace {

constexpr std::size_t kIpv4Offset = 12;
constexpr std::size_t kIpv4MarkerOffset = 10;

base::Bytes ipv4_form(const std::uint8_t* octets) {
  base::Bytes out(kIpFormSize, 0);
  std::copy(octets, octets + 4, out.begin() + kIpv4Offset);
  return out;
}

}  // namespace

base::Bytes ip_to_binary16(std::string_view text) {
  const std::string c_text(text);
  if (c_text.find('\0') != std::string::npos) return {};
  std::array<std::uint8_t, 4> v4{};
  if (inet_pton(AF_INET, c_text.c_str(), v4.data()) == 1) return ipv4_form(v4.data());
  std::array<std::uint8_t, kIpFormSize> v6{};
  if (inet_pton(AF_INET6, c_text.c_str(), v6.data()) != 1) return {};
  const bool mapped = std::all_of(v6.begin(), v6.begin() + kIpv4MarkerOffset, [](std::uint8_t b) { return b == 0; }) &&
                      v6[kIpv4MarkerOffset] == 0xFF && v6[kIpv4MarkerOffset + 1] == 0xFF;
  if (mapped) return ipv4_form(v6.data() + kIpv4Offset);
  return base::Bytes(v6.begin(), v6.end());
}

std::string ip_from_binary16(base::ByteView bytes) {
  if (bytes.size() != kIpFormSize) return "Invalid input length";
  char text[INET6_ADDRSTRLEN] = {};
  const bool v4 = std::all_of(bytes.begin(), bytes.begin() + kIpv4Offset, [](std::uint8_t b) { return b == 0; });
  if (v4) {
    inet_ntop(AF_INET, bytes.data() + kIpv4Offset, text, sizeof text);
  } else {
    inet_ntop(AF_INET6, bytes.data(), text, sizeof text);
  }
  return text;
}

}  // namespace tarnwickfell::chain
