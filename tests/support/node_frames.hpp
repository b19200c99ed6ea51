// The frames a node sends to a peer of the tests' own, read through any
// blocking "read exactly n bytes" of the caller's socket.
#pragma once
#include <cstdint>
#include <optional>

#include "base/bytes.hpp"
#include "protocol/frames.hpp"
#include "store/block_file.hpp"

namespace tarnwickfell::test {

struct NodeFrame {
  std::uint8_t command = 0;  // protocol::kReplyCommand for a reply
  protocol::RequestId id{};
  base::Bytes body;  // a request's arguments back to back, or a reply's payload
};

// One frame: a reply with its payload, or a request with the arguments its
// layout names (a transaction as its kind byte and the rest of that kind's
// fixed length, as a node relays one). None when the stream ends, the
// command is unknown, or a transaction's kind is.
template <class ReadExact>  // std::optional<base::Bytes>(std::size_t n)
std::optional<NodeFrame> read_node_frame(ReadExact&& read_exact) {
  auto command = read_exact(1);
  if (!command) return std::nullopt;
  NodeFrame frame;
  frame.command = (*command)[0];
  auto id = read_exact(3);
  if (!id) return std::nullopt;
  frame.id = {(*id)[0], (*id)[1], (*id)[2]};
  auto length_of = [&](std::size_t width) -> std::optional<std::size_t> {
    auto n = read_exact(width);
    if (!n) return std::nullopt;
    return width == 2 ? std::size_t{base::load_le<std::uint16_t>(n->data())}
                      : std::size_t{base::load_le<std::uint32_t>(n->data())};
  };
  if (frame.command == protocol::kReplyCommand) {
    auto n = length_of(4);
    auto payload = n ? read_exact(*n) : std::nullopt;
    if (!payload) return std::nullopt;
    frame.body = std::move(*payload);
    return frame;
  }
  const protocol::CommandLayout* layout = protocol::command_layout(frame.command);
  if (!layout) return std::nullopt;
  for (protocol::ArgKind kind : layout->args) {
    std::optional<base::Bytes> part;
    if (auto size = protocol::arg_size(kind)) {
      part = read_exact(*size);
    } else if (kind == protocol::ArgKind::message || kind == protocol::ArgKind::torrent) {
      auto n = length_of(kind == protocol::ArgKind::message ? 2 : 4);
      if (n) part = read_exact(*n);
    } else if (kind == protocol::ArgKind::transaction) {
      auto type = read_exact(1);
      const std::uint64_t length = type ? store::tx_record_length((*type)[0]) : 0;
      auto rest = length > 0 ? read_exact(static_cast<std::size_t>(length - 1)) : std::nullopt;
      if (rest) {
        part = std::move(*type);
        part->insert(part->end(), rest->begin(), rest->end());
      }
    }
    if (!part) return std::nullopt;
    frame.body.insert(frame.body.end(), part->begin(), part->end());
  }
  return frame;
}

}  // namespace tarnwickfell::test
