// Operating-system error codes as the texts the programs print: the system's
// message, a blank and "(os error N)".
#pragma once
#include <string>

namespace tarnwickfell::platform {

// strerror(code) + " (os error " + code + ")", for example
// "No such file or directory (os error 2)".
std::string os_error_text(int code);

}  // namespace tarnwickfell::platform
