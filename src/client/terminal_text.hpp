// Text that came from a node, made safe to print on the user's terminal.
//
// printable_node_text keeps printable text as it is and writes every control
// character as an escape, so bytes from a node can never move the cursor,
// change colours, set the window title or otherwise drive the terminal:
// C0 controls and DEL as "\xNN", C1 controls (U+0080 to U+009F) as "\u{NN}",
// a backslash as "\\" (so an escape in the output is always ours). Invalid
// UTF-8 sequences become U+FFFD. Every place that prints node bytes as text
// goes through it.
#pragma once
#include <string>
#include <string_view>

namespace tarnwickfell::client {

std::string printable_node_text(std::string_view bytes);

}  // namespace tarnwickfell::client
