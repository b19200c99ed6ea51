// The peer network's save state is header-only forwarding; this unit keeps
// the library's one-file-pair convention and checks the header compiles.
#include "peers/save_state.hpp"
