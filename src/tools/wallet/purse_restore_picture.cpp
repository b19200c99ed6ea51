// purse_restore_picture: rebuilds a wallet file from its key image (a PNG
// picture or its Base64 text) and the encryption key it was drawn under.
#include <string>

#include "base/base64.hpp"
#include "base/fatal.hpp"
#include "base/user_exit.hpp"
#include "base/file_io.hpp"
#include "base/utf8.hpp"
#include "chain/key_image.hpp"
#include "client/file_prompt.hpp"
#include "client/key_image_file.hpp"
#include "client/lookup.hpp"
#include "client/prompt.hpp"
#include "client/wallet_restore.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

bool names_png(std::string_view path) {
  if (path.size() < 4) return false;
  std::string ending(path.substr(path.size() - 4));
  for (char& c : ending)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ending == ".png";
}


// The key image text (the file's bytes in Base64, or the text file trimmed)
// and the private key drawn in it; the image is stored as it came.
std::optional<RestoredKey> read_key_image(const std::string& source, std::string_view encryption_key) {
  std::string image_text;
  if (names_png(source)) {
    auto bytes = base::read_user_file(source, kKeyImagePictureBound);
    if (!bytes) {
      print_line(stderr, "Failed to read PNG file: " + bytes.error().text);
      return std::nullopt;
    }
    image_text = base::base64_encode(base::as_bytes(std::string_view(*bytes)));
  } else {
    auto text = read_text_file(source, kKeyImageTextBound);
    if (!text) {
      print_line(stderr, "Failed to read Base64 string file: " + text.error().text);
      return std::nullopt;
    }
    image_text = std::string(base::trim_white_space(*text));
  }
  auto key_text = chain::key_image_to_text(image_text);
  if (!key_text) base::exit_with_message("Failed to decode the image and extract text.", kExitNoResult);
  auto private_key = chain::decrypt_key_text(*key_text, encryption_key);
  if (!private_key) base::exit_with_message("Decryption of private key failed.", kExitNoResult);
  auto public_key = checked_private_key(std::string_view(private_key->data(), private_key->size()));
  if (!public_key) return std::nullopt;
  return RestoredKey{std::move(*private_key), std::move(*public_key), std::move(image_text)};
}

}  // namespace

int main(int argc, char** argv) {
  return run_restore(argc, argv,
                     {.usage = "Usage: ./purse_restore_picture <base64_or_png_file_path> <output_wallet_file>\n"
                               "   or: ./purse_restore_picture <base64_or_png_file_path> <output_wallet_dir> "
                               "<output_wallet_filename>\n",
                      .source_prompt = "Please enter the path to the Base64 or PNG image file: ",
                      .read_key = read_key_image});
}
