// The chain height key of the default tree: read, first-use initialisation,
// explicit writes and the one-step raise of a block save.
#include "store/chain_height.hpp"

#include <array>
#include <cstdio>

#include "base/bytes.hpp"

namespace tarnwickfell::store {

namespace {
std::array<std::uint8_t, kHeightValueSize> encode(std::uint32_t h) {
  std::array<std::uint8_t, kHeightValueSize> out{};
  base::store_le<std::uint32_t>(out.data(), h);
  return out;
}

Result<std::uint32_t> fail(std::string text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return std::unexpected(std::move(text));
}
}  // namespace

namespace {
// The stored height; none when the key is absent.
Result<std::optional<std::uint32_t>> stored_height(const Tree& tree) {
  auto value = tree.get(base::as_bytes(kHeightKey));
  if (!value) return std::unexpected(fail("Error fetching key 'height': " + value.error()).error());
  if (!*value) return std::optional<std::uint32_t>{};
  if ((*value)->size() != kHeightValueSize)
    return std::unexpected(fail("Unexpected byte length for current height").error());
  return std::optional<std::uint32_t>{base::load_le<std::uint32_t>((*value)->data())};
}
}  // namespace

Result<std::uint32_t> get_block_height(const Store& store) {
  Tree tree = store.default_tree();
  auto height = stored_height(tree);
  if (!height) return std::unexpected(height.error());
  if (!*height) {
    // An empty chain: the key comes into being with height 0 (a read-only
    // handle cannot write it and reads 0 all the same).
    if (!store.read_only()) {
      if (auto r = tree.insert(base::as_bytes(kHeightKey), encode(0)); !r)
        return fail("Failed to store the initial height: " + r.error());
    }
    return 0u;
  }
  return **height;
}

Result<std::uint32_t> read_block_height(const Store& store) {
  auto height = stored_height(store.default_tree());
  if (!height) return std::unexpected(height.error());
  return height->value_or(0);
}

Result<void> set_block_height(const Store& store, std::uint32_t height) {
  return store.default_tree().insert(base::as_bytes(kHeightKey), encode(height));
}

Result<std::uint32_t> increase_chain_height(const Store& store) {
  auto h = get_block_height(store);
  if (!h) return std::unexpected("Failed to increase chain height: " + h.error());
  std::uint32_t next = *h + 1;
  if (next == 0) return std::unexpected(std::string("Failed to increase chain height: height overflowed u32"));
  if (auto r = set_block_height(store, next); !r) return std::unexpected("Failed to increase chain height: " + r.error());
  return next;
}

}  // namespace tarnwickfell::store
