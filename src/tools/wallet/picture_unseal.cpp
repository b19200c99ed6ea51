// picture_unseal: prints the private key held in a key image, read from a
// wallet file or from the key image's Base64 text, under the encryption key.
#include <cstdio>
#include <string>

#include "base/fatal.hpp"
#include "base/user_exit.hpp"
#include "chain/key_image.hpp"
#include "client/account_input.hpp"
#include "client/file_prompt.hpp"
#include "client/hidden_prompt.hpp"
#include "client/key_image_file.hpp"
#include "client/lookup.hpp"
#include "client/prompt.hpp"
#include "client/wallet_restore.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

}  // namespace

// Runs in one pass: path, encryption key, file text, image text, encrypted key text, private key.
// Each step needs the result before it, and the first failure ends the run, so standard output
// gets the private key only when every step has succeeded.
int main(int argc, char** argv) {
  std::string path;
  if (argc >= 2) {
    path = argv[1];  // further arguments are not looked at
  } else {
    auto answer = prompt_file_path("Please enter the path to the file containing the wallet/image data: ");
    // A refused path answer ends with its own status, kExitRefusedInput; the failures further down
    // end with kExitNoResult.
    if (!answer) {
      print_text(stderr, answer.error() + "\n");
      return kExitRefusedInput;
    }
    path = std::move(*answer);
  }
  // Asked before the file is opened, so an unreadable path is reported only after the key has been
  // typed.
  const base::SecretString key = hidden_key_answer(kEncryptionKeyPrompt);

  auto content = read_text_file(expand_home(path), kKeyImageTextBound);
  if (!content) base::exit_with_message("Failed to read Base64 string file: " + content.error().text, kExitNoResult);
  auto image_text = key_image_text_of(*content);
  if (!image_text) {
    print_text(stderr, image_text.error() + "\n");
    return kExitNoResult;
  }
  auto key_text = chain::key_image_to_text(*image_text);
  if (!key_text) base::exit_with_message("Failed to decode the image and extract text.", kExitNoResult);
  // The encryption key is first used here; decoding the picture above succeeds or fails without
  // it.
  auto private_key = chain::decrypt_key_text(*key_text, std::string_view(key.data(), key.size()));
  if (!private_key) base::exit_with_message("Decryption of private key failed.", kExitNoResult);
  // Printed through a view, with the newline sent separately, so no joined std::string holding the
  // private key is built here.
  print_text(stdout, std::string_view(private_key->data(), private_key->size()));
  print_text(stdout, "\n");
  return kExitResult;
}
