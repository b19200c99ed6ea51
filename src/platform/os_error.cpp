// Operating-system error codes as the texts the programs print.
#include "platform/os_error.hpp"

#include <cstring>

namespace tarnwickfell::platform {

std::string os_error_text(int code) {
  char buffer[256];
  // The GNU form returns a pointer that may or may not be the buffer.
  const char* text = ::strerror_r(code, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

}  // namespace tarnwickfell::platform
