// The node program: hands its arguments to the node's entry point.
#include <string>
#include <vector>

#include "node/node_main.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  return tarnwickfell::node::node_main(args);
}
