// The 16-byte form in which IP addresses travel in peer records.
//
// IPv4 a.b.c.d is 12 zero bytes and the four octets; IPv6 is its 16 bytes in
// network order, except that an IPv4-mapped address (::ffff:a.b.c.d) takes the
// IPv4 form, so the 0xFFFF marker is never written. Reading: 12 leading zero
// bytes give dotted decimal, anything else the RFC 5952 IPv6 text.
#pragma once
#include <string>
#include <string_view>

#include "base/hex.hpp"

namespace tarnwickfell::chain {

inline constexpr std::size_t kIpFormSize = 16;

// Dotted-decimal IPv4 or standard IPv6 text (no brackets, port or zone); an
// empty vector when the text is neither.
base::Bytes ip_to_binary16(std::string_view text);
// The IP text of 16 bytes; the text "Invalid input length" for any other length.
std::string ip_from_binary16(base::ByteView bytes);

}  // namespace tarnwickfell::chain
