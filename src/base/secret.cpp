// Zeroing that the optimiser may not remove.
#include "base/secret.hpp"

namespace tarnwickfell::base {

void secure_zero(void* data, std::size_t size) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (size--) *p++ = 0;
}

}  // namespace tarnwickfell::base
