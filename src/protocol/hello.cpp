// PeerHello and PeerHelloAnswer codecs and the constant messages their
// signatures sign.
#include "protocol/hello.hpp"

#include "base/bytes.hpp"
#include "chain/crypto/skein.hpp"

namespace tarnwickfell::protocol {

// The hex text is a temporary that lives until the end of the full expression, so the view over it
// stays valid while it is hashed.
std::string hello_signed_message(const Magic& magic) {
  return chain::crypto::skein_hex(std::string_view(base::hex_lower(base::ByteView(magic))));
}

std::expected<base::Bytes, std::string> encode_peer_hello(const PeerHello& hello) {
  // The layout carries no lengths, so a signature or key of another size would shift the fields
  // after it; the arrays and integers have fixed sizes and need no check.
  if (hello.signature.size() != kHelloSignatureSize || hello.public_key.size() != kHelloPublicKeySize)
    return std::unexpected(std::string("PeerHello field size mismatch"));
  base::Bytes out;
  out.reserve(kPeerHelloSize);
  out.insert(out.end(), hello.magic.begin(), hello.magic.end());
  out.insert(out.end(), hello.signature.begin(), hello.signature.end());
  out.insert(out.end(), hello.public_key.begin(), hello.public_key.end());
  std::uint8_t le[4];
  base::store_le<std::uint32_t>(le, hello.clock);
  out.insert(out.end(), le, le + 4);
  out.insert(out.end(), hello.ip.begin(), hello.ip.end());
  // The clock is already copied out, so the port reuses the first two bytes of `le`.
  base::store_le<std::uint16_t>(le, hello.port);
  out.insert(out.end(), le, le + 2);
  return out;
}

std::expected<PeerHello, std::string> decode_peer_hello(base::ByteView bytes) {
  // This one check keeps the fixed offsets below in range: 2 + 666 = 668, + 897 = 1565, + 4 =
  // 1569, + 16 = 1585, + 2 = 1587.
  if (bytes.size() != kPeerHelloSize) return std::unexpected(std::string("PeerHello must be 1587 bytes"));
  PeerHello h;
  h.magic = {bytes[0], bytes[1]};
  h.signature.assign(bytes.begin() + 2, bytes.begin() + 668);
  h.public_key.assign(bytes.begin() + 668, bytes.begin() + 1565);
  h.clock = base::load_le<std::uint32_t>(bytes.data() + 1565);
  std::copy(bytes.begin() + 1569, bytes.begin() + 1585, h.ip.begin());
  h.port = base::load_le<std::uint16_t>(bytes.data() + 1585);
  return h;
}

std::expected<base::Bytes, std::string> encode_hello_answer(const PeerHelloAnswer& answer) {
  if (answer.signature.size() != kHelloSignatureSize || answer.public_key.size() != kHelloPublicKeySize)
    return std::unexpected(std::string("PeerHelloAnswer field size mismatch"));
  base::Bytes out;
  out.reserve(kPeerHelloAnswerSize);
  out.insert(out.end(), answer.verdict.begin(), answer.verdict.end());
  out.insert(out.end(), answer.signature.begin(), answer.signature.end());
  out.insert(out.end(), answer.public_key.begin(), answer.public_key.end());
  return out;
}

std::expected<PeerHelloAnswer, std::string> decode_hello_answer(base::ByteView bytes) {
  if (bytes.size() != kPeerHelloAnswerSize)
    return std::unexpected(std::string("PeerHelloAnswer must be 1565 bytes"));
  PeerHelloAnswer a;
  a.verdict = {bytes[0], bytes[1]};
  a.signature.assign(bytes.begin() + 2, bytes.begin() + 668);
  // The rest is exactly the 897-byte key, since the length check leaves 1565 - 668 bytes.
  a.public_key.assign(bytes.begin() + 668, bytes.end());
  return a;
}

// Unsigned subtraction in both directions covers the wrap: caller 0 and node 4294967295 give 1 and
// agree, while 100 and 102 give 4294967294 and 2 and do not.
bool clocks_agree(std::uint32_t caller, std::uint32_t node) {
  return static_cast<std::uint32_t>(caller - node) < 2 || static_cast<std::uint32_t>(node - caller) < 2;
}

}  // namespace tarnwickfell::protocol
