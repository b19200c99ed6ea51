// Zeroing that the optimiser may not remove.
#include "base/secret.hpp"

#include <cstring>

namespace tarnwickfell::base {

// memset at full width (a wiped signing workspace is some 40 KiB), then a
// barrier that tells the compiler the zeros are read through `data`, so the
// stores count as used and are never dropped as dead.
void secure_zero(void* data, std::size_t size) {
  std::memset(data, 0, size);
  asm volatile("" : : "r"(data) : "memory");
}

}  // namespace tarnwickfell::base
