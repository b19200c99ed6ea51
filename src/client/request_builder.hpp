// The tools' request builder: one request frame from a command number, a
// request id and the user's input text.
//
// Abstraction. build_request checks that the tools build the command
// ("Unsupported standalone RPC command: N" otherwise), parses the input text
// by the command's rule (fields separated by "|", decimal numbers with an
// optional "+", hex of either case, text addresses) and writes the command
// byte, the three id bytes and the arguments in the command's layout. The
// first failing check ends the build with its text; no partial frame is
// returned. Command 8 reads the text as JSON and hands it to the JSON
// transaction builder.
//
// Contract. Every fixed-width argument is checked against its width before
// the frame is built, so a frame always has the length the node reads: a
// registration signature (38) must decode to 666 bytes, the payment of a
// storage lookup (53) to a whole 750-byte transfer record, and the names of
// commands 35 and 36 must be at most 15 bytes (they are padded, never cut).
// Pure: no file, socket or shared state.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "chain/address.hpp"
#include "protocol/frames.hpp"

namespace tarnwickfell::client {

std::expected<base::Bytes, std::string> build_request(std::uint64_t command, const protocol::RequestId& request_id,
                                                      std::string_view input);

// A vanity text ("name.vekt") in the form the vanity conversion reads:
// trimmed, split at the first dot, a network suffix of either case after it
// (trimmed, lower-cased), 1 to 20 ASCII letters before it, lower-cased and
// set right-aligned in a 20-character field, then the dot and the suffix;
// nothing when a step fails.
std::optional<std::string> normalize_vanity_text(std::string_view text);
// Its vanity bytes; nothing when it is no vanity name.
std::optional<chain::VanityAddressBytes> vanity_bytes_from_text(std::string_view text);

}  // namespace tarnwickfell::client
