// The largest files that hold a wallet's key image: the bounds a reader of a
// user's file checks before it reads (base::read_user_file).
//
// A key image file: the largest picture the key image readers accept is
// 350 x 8,192 (kMaxKeyImageLongSide); in the widest pixel form the PNG
// decoder reads (16-bit RGBA, 8 bytes) and not compressed at all it is
// 8,192 rows of 1 filter byte + 2,800 bytes = 22,945,792 bytes. Deflate's
// stored blocks (5 bytes per 65,535), the zlib and PNG framing and
// interlacing's extra filter bytes add less than 64 KiB, so 24 MiB holds
// every such file, with room for ancillary chunks.
// Its Base64 text: 4 characters for every 3 bytes, 33,554,432.
// A wallet file: that text, and 64 KiB for the other three members (a
// 45-character address, a vanity name, 1,794 hex digits of public key),
// the member names and the pretty layout.
#pragma once
#include <cstddef>

#include "base/file_io.hpp"

namespace tarnwickfell::chain {

inline constexpr std::size_t kMaxKeyImageFileSize = std::size_t{24} << 20;
inline constexpr std::size_t kMaxKeyImageTextSize = (kMaxKeyImageFileSize + 2) / 3 * 4;
inline constexpr base::FileBound kWalletFileBound{"wallet file", kMaxKeyImageTextSize + (std::size_t{64} << 10)};

}  // namespace tarnwickfell::chain
