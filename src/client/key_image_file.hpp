// The key image held in a file the user names: a whole wallet file or the
// key image's Base64 text alone, and the picture bytes that text encodes.
//
// key_image_text_of reads the file's text (outside input): white space is
// removed at both ends; content that begins with "{" is one JSON value whose
// top-level member "private_key" (only when absent: "privkey") must be a
// string, trimmed; any other content is itself the key image text. Failures:
// "Wallet/image file is empty", "Failed to parse wallet JSON: " and the
// reader's description, "Wallet JSON does not contain a \"private_key\" or
// \"privkey\" field".
//
// key_image_picture_bytes decodes an image text: trimmed, an optional data
// URL head ("data:" up to the first comma) dropped, then strict Base64 (the
// decoder's own texts: "Invalid symbol N, offset M.", ...). The bytes are not
// checked to be a picture.
//
// The bounds of the files that hold a key image: a PNG picture at the
// largest size the readers accept, and a text file that is a whole wallet
// file or the picture's Base64 text (no larger than a wallet file).
#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/file_io.hpp"
#include "chain/key_file_bounds.hpp"

namespace tarnwickfell::client {

inline constexpr base::FileBound kKeyImagePictureBound{"key image picture", chain::kMaxKeyImageFileSize};
inline constexpr base::FileBound kKeyImageTextBound{"wallet or key image file", chain::kWalletFileBound.max_bytes};

std::expected<std::string, std::string> key_image_text_of(std::string_view content);

std::string_view without_data_url_head(std::string_view image_text);
std::expected<base::Bytes, std::string> key_image_picture_bytes(std::string_view image_text);

}  // namespace tarnwickfell::client
