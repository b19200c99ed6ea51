// A stand-in for a node's wallet registry commands (38: register, 40: vanity
// name of an address) while the node does not serve them: it speaks the real
// frames (hello checked and answered, request frame, reply frame) on a scripted connection and
// judges a registration by the node's rule (the 920-byte message rebuilt,
// its Skein-256 digest verified with the sent public key).
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "chain/address.hpp"
#include "chain/crypto/skein.hpp"
#include "chain/keys.hpp"
#include "client/scripted_node.hpp"

namespace tarnwickfell::tools::testing {

class RegistryNode {
 public:
  // Serves `connections` connections on `ip`.
  explicit RegistryNode(const std::string& ip, int connections = 8)
      : node_(std::vector<client::test::Script>(connections, [this](client::test::Peer& p) { serve(p); }), ip) {}

  std::string endpoint() const { return node_.endpoint(); }
  int accepted() const { return node_.accepted(); }

  // The vanity text answered for a short address (command 40).
  void set_vanity(const std::string& short_address, const std::string& reply) {
    std::lock_guard guard(lock_);
    vanity_[short_address] = reply;
  }
  // Registers `address` to another key first, so a registration of it is refused.
  void claim(const chain::ShortAddress& address, base::Bytes public_key) {
    std::lock_guard guard(lock_);
    registry_[address] = std::move(public_key);
  }
  std::optional<base::Bytes> registered(const chain::ShortAddress& address) const {
    std::lock_guard guard(lock_);
    const auto it = registry_.find(address);
    if (it == registry_.end()) return std::nullopt;
    return it->second;
  }
  // The public keys of the hellos accepted, in order.
  std::vector<base::Bytes> hello_keys() const {
    std::lock_guard guard(lock_);
    return hello_keys_;
  }
  // The request frames received, in order.
  std::vector<base::Bytes> requests() const {
    std::lock_guard guard(lock_);
    return requests_;
  }

 private:
  void serve(client::test::Peer& p) {
    // The hello must be signed by the key it carries, as the node checks it.
    base::Bytes hello_bytes;
    if (!p.read_exact(protocol::kPeerHelloSize, &hello_bytes)) return;
    const auto hello = protocol::decode_peer_hello(hello_bytes);
    if (!hello || !chain::verify_signature_raw_key(protocol::hello_signed_message(hello->magic),
                                                   base::hex_lower(hello->signature), hello->public_key)) {
      p.write("error: Invalid Handshake: Signature Failed");
      return;
    }
    {
      std::lock_guard guard(lock_);
      hello_keys_.push_back(hello->public_key);
    }
    p.write(client::test::Peer::answer(protocol::kClientVerdict, client::test::rule_key(1)));
    base::Bytes head;
    if (!p.read_exact(4, &head)) return;
    const protocol::RequestId id{head[1], head[2], head[3]};
    base::Bytes args;
    if (head[0] == 40 && p.read_exact(chain::kShortAddressSize, &args)) {
      record(head, args);
      const auto text = chain::format_short_address(args);
      std::lock_guard guard(lock_);
      const auto it = vanity_.find(text.value_or(""));
      p.write(client::test::reply_frame(id, base::as_bytes(std::string_view(it == vanity_.end() ? "" : it->second))));
    } else if (head[0] == 38 &&
               p.read_exact(chain::kShortAddressSize + chain::kPublicKeySize + chain::kSignatureSize, &args)) {
      record(head, args);
      p.write(client::test::reply_frame(id, base::as_bytes(std::string_view(register_wallet(args) ? "1" : "0"))));
    }
    p.wait_for_close();
  }

  void record(const base::Bytes& head, const base::Bytes& args) {
    std::lock_guard guard(lock_);
    base::Bytes frame = head;
    frame.insert(frame.end(), args.begin(), args.end());
    requests_.push_back(std::move(frame));
  }

  // The node's rule: the signature over the digest of 0x26 | address | key,
  // and a registry that keeps one key per address (the same pair again is accepted).
  bool register_wallet(const base::Bytes& args) {
    chain::ShortAddress address{};
    std::copy_n(args.begin(), address.size(), address.begin());
    const base::ByteView rest = base::ByteView(args).subspan(address.size());
    const base::Bytes public_key(rest.begin(), rest.begin() + chain::kPublicKeySize);
    const std::string signature = base::hex_lower(rest.subspan(chain::kPublicKeySize));
    base::Bytes message{0x26};
    message.insert(message.end(), args.begin(), args.begin() + address.size() + chain::kPublicKeySize);
    if (!chain::verify_signature_raw_key(chain::crypto::skein_hex(message), signature, public_key)) return false;
    if (chain::short_address_from_public_key(public_key) != address) return false;
    std::lock_guard guard(lock_);
    const auto [it, inserted] = registry_.emplace(address, public_key);
    return inserted || it->second == public_key;
  }

  mutable std::mutex lock_;
  std::map<std::string, std::string> vanity_;
  std::map<chain::ShortAddress, base::Bytes> registry_;
  std::vector<base::Bytes> requests_;
  std::vector<base::Bytes> hello_keys_;
  client::test::ScriptedNode node_;  // last: its threads stop before the maps go
};

}  // namespace tarnwickfell::tools::testing
