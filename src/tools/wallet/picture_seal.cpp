// picture_seal: writes the key image held in a wallet file (or in a file of
// its Base64 text) out as a new picture file; never over an existing file.
// The picture is the encrypted private key: like a wallet file it is created
// readable by its owner only (0600).
#include <cstdio>
#include <string>

#include "base/file_io.hpp"
#include "client/account_input.hpp"
#include "client/file_prompt.hpp"
#include "client/hidden_prompt.hpp"
#include "client/key_image_file.hpp"
#include "client/lookup.hpp"
#include "client/prompt.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

constexpr mode_t kKeyPictureMode = 0600;

int fail(std::string_view text, int status = kExitNoResult) {
  print_text(stderr, std::string(text) + "\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input, output;
  if (argc == 3) {
    input = argv[1];
    output = argv[2];
  } else if (argc == 4) {
    input = argv[1];
    output = join_path_text(argv[2], argv[3]);
  } else if (argc == 1) {
    auto source = prompt_file_path("Please enter the path to the wallet/image file: ");
    if (!source) return fail(source.error(), kExitRefusedInput);
    auto folder = prompt_file_path("Please enter the directory path where the PNG should be written: ");
    if (!folder) return fail(folder.error(), kExitRefusedInput);
    auto name = prompt_file_name("Please enter the filename for the PNG: ");
    if (!name) return fail(name.error(), kExitRefusedInput);
    input = std::move(*source);
    output = join_path_text(*folder, *name);
  } else {
    print_text(stderr,
          "Usage: ./picture_seal <wallet_or_image_file> <output_png_path>\n"
          "   or: ./picture_seal <wallet_or_image_file> <output_png_dir> <output_png_filename>\n");
    return kExitUsage;
  }
  input = expand_home(input);
  output = expand_home(output);

  auto content = read_text_file(input, kKeyImageTextBound);
  if (!content) return fail("Failed to read wallet/image file: " + content.error().text);
  auto image_text = key_image_text_of(*content);
  if (!image_text) return fail(image_text.error());
  auto picture = key_image_picture_bytes(*image_text);
  if (!picture) return fail("Failed to decode image base64: " + picture.error());

  // A path naming an existing file (the wallet's own key image, say) is refused, never replaced.
  if (auto written = base::write_new_file(output, *picture, kKeyPictureMode); !written) {
    if (written.error().stage == base::NewFileError::Stage::Exists)
      return fail("Failed to write PNG file: a file already exists at " + output);
    return fail("Failed to write PNG file: " + written.error().reason);
  }
  print_text(stdout, "Private key image written to " + output + "\n");
  return kExitResult;
}
