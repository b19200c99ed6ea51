// The key image: a wallet's private key text encrypted under the wallet key,
// drawn as a 350 x 350 picture of coloured stripes and kept as Base64 of a PNG.
//
// Key text: Base64 of IV (16) | HMAC-SHA256 tag over the ciphertext (32) |
// AES-128-CBC ciphertext with PKCS#7 padding. The image key (AES and HMAC key)
// is the wallet key's UTF-8 bytes, zero-padded or cut to 16 bytes.
// Picture: the payload (four-digit key text length, then the key text) is
// repeated into 3,850 symbols; sample row k (y = 0, 35, ... 315, 349) holds
// symbols 350k .. 350k + 349, one per column, each in its exact table colour;
// the rows between two sample rows are vertical gradients. Readers decode the
// sample rows only, in four orientations, and demand exact colours. The format
// is shared with existing wallet files and peers and must not change.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/hex.hpp"
#include "base/secret.hpp"

namespace tarnwickfell::chain {

inline constexpr std::size_t kKeyImageSide = 350;
// The longest other side a key image may have (the readers need one side of
// exactly 350 and the other of at least 350). Larger pictures are refused
// from their header, before they are decoded: at most 350 x 8,192 RGBA
// pixels (about 11 MB) are ever held.
inline constexpr std::size_t kMaxKeyImageLongSide = 8192;
inline constexpr std::size_t kKeyImageSymbolCount = 3850;
inline constexpr std::size_t kKeyImageLengthDigits = 4;
inline constexpr std::size_t kMaxKeyTextSize = kKeyImageSymbolCount - kKeyImageLengthDigits;  // 3,846
inline constexpr std::size_t kKeyImageSampleRowCount = 11;
inline constexpr std::array<std::size_t, kKeyImageSampleRowCount> kKeyImageSampleRows = {
    0, 35, 70, 105, 140, 175, 210, 245, 280, 315, 349};

// Byte layout of the decoded key text.
inline constexpr std::size_t kImageKeySize = 16;
inline constexpr std::size_t kKeyTextIvOffset = 0;
inline constexpr std::size_t kKeyTextIvSize = 16;
inline constexpr std::size_t kKeyTextTagOffset = 16;
inline constexpr std::size_t kKeyTextTagSize = 32;
inline constexpr std::size_t kKeyTextCiphertextOffset = 48;

using ImageKey = std::array<std::uint8_t, kImageKeySize>;
using HmacTag = std::array<std::uint8_t, kKeyTextTagSize>;
using Rgb = std::array<std::uint8_t, 3>;

// The symbols of the picture: the Base64 alphabet and "=", in table order.
inline constexpr std::string_view kKeyImageSymbols =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

// The colour of each symbol of kKeyImageSymbols (pairwise different), shared by
// every writer and reader of key images.
extern const std::array<Rgb, 65> kKeyImageColourTable;

// The wallet key's bytes zero-padded or cut to 16. The caller wipes the result.
ImageKey pad_image_key(std::string_view wallet_key);
HmacTag sign_hmac_tag(base::ByteView bytes, const ImageKey& key);
// Equal lengths and equal bytes, compared in constant time.
bool tags_equal(base::ByteView a, base::ByteView b);

// The key text of `plaintext` under a fresh random IV; panics if the cipher fails.
std::string encrypt_key_text(std::string_view plaintext, std::string_view wallet_key);
// The plaintext (invalid UTF-8 replaced by U+FFFD), or nothing. A tag mismatch
// (a wrong wallet key) writes "Decryption Failed" to standard output.
std::optional<base::SecretString> decrypt_key_text(std::string_view key_text, std::string_view wallet_key);

// The colour of symbol 350k + x of the 3,850-symbol sequence.
Rgb symbol_colour(std::string_view sequence, std::size_t k, std::size_t x);
// a + (b - a) * step / span in single precision, rounded half away from zero, clamped.
std::uint8_t blend_channel(std::uint8_t a, std::uint8_t b, std::size_t step, std::size_t span);

// The key image text of a key text of at most 3,846 Base64 characters, or nothing.
std::optional<std::string> key_text_to_image(std::string_view key_text);
// Key images are PNG only; any other file, and any picture whose size no
// reading accepts, is refused before its pixels are decoded.
// The key text of a picture read as it stands, or nothing.
std::optional<std::string> read_key_image(std::string_view key_image_text);
// The key text of a picture read as it stands, flipped top to bottom, turned a
// quarter counter-clockwise, or mirrored across its anti-diagonal, the first
// that reads; or nothing.
std::optional<std::string> key_image_to_text(std::string_view key_image_text);

}  // namespace tarnwickfell::chain
