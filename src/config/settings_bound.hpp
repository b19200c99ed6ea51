// The largest settings file read: a settings file is a few dozen short
// lines and no format limits it; 1 MiB is far beyond any real one. A larger
// file, or a path that names no regular file (a FIFO, a device, a folder),
// is refused unread with the reader's sentence naming the file.
#pragma once
#include <cstddef>

#include "base/file_io.hpp"

namespace tarnwickfell::config {

inline constexpr base::FileBound kSettingsFileBound{"settings file", std::size_t{1} << 20};

}  // namespace tarnwickfell::config
