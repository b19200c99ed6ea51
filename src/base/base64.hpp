// Strict Base64 (RFC 4648 standard alphabet): padding required, no white
// space, non-zero spare bits refused. Decoding failures carry their texts.
#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "base/hex.hpp"

namespace tarnwickfell::base {

std::string base64_encode(ByteView data);
std::expected<Bytes, std::string> base64_decode(std::string_view text);

}  // namespace tarnwickfell::base
