// Content identifiers (CIDs) of the multiformats family: multibase texts,
// unsigned varints, multihashes, and the test that a text is a CID.
//
// Contract. Pure functions over a text; a decoding fault of any kind gives
// none. The decoder accepts every multibase encoding the multiformats table
// lists (identity, base2, base8, base10, base16, the base32 family, base36,
// base58 btc and flickr, the four base64 forms, base256emoji) and a bare
// 46-character "Qm" text as base58btc (a version-0 identifier).
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/hex.hpp"

namespace tarnwickfell::verify {

// The bytes of a multibase text (its first character selects the encoding).
std::optional<base::Bytes> multibase_decode(std::string_view text);

// An unsigned LEB128 varint of at most 9 bytes at `bytes[pos]`; advances pos.
std::optional<std::uint64_t> read_varint(base::ByteView bytes, std::size_t& pos);

// A version-0 (bare "Qm" base58btc SHA2-256) or version-1 identifier whose
// multihash digest is at most 64 bytes and ends the bytes exactly.
bool is_content_identifier(std::string_view text);

}  // namespace tarnwickfell::verify
