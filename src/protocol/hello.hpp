// The two messages that open every connection of the request protocol: the
// caller's PeerHello and the serving node's PeerHelloAnswer.
//
// Layout (integers little-endian):
//   PeerHello, 1,587 bytes        PeerHelloAnswer, 1,565 bytes
//     0    2  magic AC ED           0    2  verdict FA CE (miner) / EC AF (client)
//     2  666  caller's signature    2  666  node's signature over the verdict
//   668  897  caller's public key 668  897  node's public key
//  1565    4  caller's clock (u32 Unix seconds)
//  1569   16  advertised IP, 16-byte form
//  1585    2  advertised port; 0 marks a client
// Both signatures sign a constant: the Skein-256 digest of the magic's four
// lowercase hex characters ("aced", "face", "ecaf"), as 64 hex digits that
// the verifier decodes back to the 32 bytes.
//
// Contract. Pure codecs: decoding checks only the length; the checks of the
// fields belong to the side that reads them.
#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/hex.hpp"

namespace tarnwickfell::protocol {

inline constexpr std::size_t kPeerHelloSize = 1587;
inline constexpr std::size_t kPeerHelloAnswerSize = 1565;
inline constexpr std::size_t kHelloSignatureSize = 666;
inline constexpr std::size_t kHelloPublicKeySize = 897;

using Magic = std::array<std::uint8_t, 2>;
inline constexpr Magic kHelloMagic{0xAC, 0xED};
inline constexpr Magic kMinerVerdict{0xFA, 0xCE};
inline constexpr Magic kClientVerdict{0xEC, 0xAF};

struct PeerHello {
  Magic magic = kHelloMagic;
  base::Bytes signature;   // 666
  base::Bytes public_key;  // 897
  std::uint32_t clock = 0;
  std::array<std::uint8_t, 16> ip{};
  std::uint16_t port = 0;
};

struct PeerHelloAnswer {
  Magic verdict{};
  base::Bytes signature;   // 666
  base::Bytes public_key;  // 897
};

// The signed message for a magic: skein_hex of its lowercase hex text.
std::string hello_signed_message(const Magic& magic);

// Fails when a field has the wrong size ("PeerHello field size mismatch").
std::expected<base::Bytes, std::string> encode_peer_hello(const PeerHello& hello);
// Fails unless exactly 1,587 bytes are given.
std::expected<PeerHello, std::string> decode_peer_hello(base::ByteView bytes);

std::expected<base::Bytes, std::string> encode_hello_answer(const PeerHelloAnswer& answer);
std::expected<PeerHelloAnswer, std::string> decode_hello_answer(base::ByteView bytes);

// The 32-bit clocks differ by at most one second, with wrap-around.
bool clocks_agree(std::uint32_t caller, std::uint32_t node);

}  // namespace tarnwickfell::protocol
