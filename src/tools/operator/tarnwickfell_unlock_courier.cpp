// tarnwickfell_unlock_courier: hands the wallet key to a node service that
// waits for it, or asks the service whether it answers and in which state it is.
#include <iostream>
#include <string>
#include <vector>

#include "client/unlock_courier.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  return tarnwickfell::client::run_unlock_courier(args, std::cout, std::cerr);
}
