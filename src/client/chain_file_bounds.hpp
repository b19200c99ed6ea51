// The bounds of the node's own chain files when a tool reads them from the
// settings' folders: a torrent record can be no larger than its layout
// allows; a block file is bounded generously above any block the node makes,
// so that a FIFO, a device or a huge sparse file in its place is refused
// before a byte is read (base::read_user_file).
#pragma once
#include <cstddef>

#include "base/file_io.hpp"
#include "chain/torrent.hpp"

namespace tarnwickfell::client {

inline constexpr base::FileBound kTorrentFileBound{"torrent file", chain::kTorrentMaxSize};
inline constexpr base::FileBound kBlockFileBound{"block file", std::size_t{256} << 20};

}  // namespace tarnwickfell::client
