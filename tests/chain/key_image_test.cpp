// Key images: the encrypted key text, the striped picture and its four
// reading orientations, and the pictures that must not read.
#include "chain/key_image.hpp"

#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <functional>
#include <set>

#include "base/base64.hpp"

namespace tarnwickfell::chain {
namespace {

struct Rgba {
  int width = 0;
  int height = 0;
  base::Bytes pixels;
  std::uint8_t* at(int x, int y) { return &pixels[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

Rgba decode(const std::string& image_text) {
  const base::Bytes png = base::base64_decode(image_text).value();
  Rgba out;
  int channels = 0;
  stbi_uc* data = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &out.width, &out.height, &channels, 4);
  EXPECT_NE(data, nullptr);
  if (data != nullptr) {
    out.pixels.assign(data, data + static_cast<std::size_t>(out.width) * out.height * 4);
    stbi_image_free(data);
  }
  return out;
}

std::string encode(const Rgba& picture) {
  base::Bytes png;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        auto* out = static_cast<base::Bytes*>(context);
        out->insert(out->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
      },
      &png, picture.width, picture.height, 4, picture.pixels.data(), picture.width * 4);
  return base::base64_encode(png);
}

// A new picture of the given size whose pixel (x, y) of the source goes to place(x, y).
Rgba moved(Rgba source, int width, int height, const std::function<std::pair<int, int>(int, int)>& place) {
  Rgba out{width, height, base::Bytes(static_cast<std::size_t>(width) * height * 4)};
  for (int y = 0; y < source.height; ++y) {
    for (int x = 0; x < source.width; ++x) {
      const auto [nx, ny] = place(x, y);
      std::copy_n(source.at(x, y), 4, out.at(nx, ny));
    }
  }
  return out;
}

// The picture cut or extended (with black) to the given size, from its top left.
Rgba resized(Rgba source, int width, int height) {
  Rgba out{width, height, base::Bytes(static_cast<std::size_t>(width) * height * 4, 0)};
  for (int y = 0; y < std::min(height, source.height); ++y) {
    for (int x = 0; x < std::min(width, source.width); ++x) std::copy_n(source.at(x, y), 4, out.at(x, y));
  }
  return out;
}

// A key text as a wallet has it: the key text of a 2,562-digit private key.
std::string wallet_key_text(std::string_view wallet_key) {
  return encrypt_key_text(std::string(2562, 'a'), wallet_key);
}

TEST(KeyText, ImageKeyIsTheWalletKeyPaddedOrCut) {
  EXPECT_EQ(pad_image_key(""), ImageKey{});
  ImageKey abc{};
  abc[0] = 'a', abc[1] = 'b', abc[2] = 'c';
  EXPECT_EQ(pad_image_key("abc"), abc);
  EXPECT_EQ(pad_image_key("0123456789abcdefXYZ"), pad_image_key("0123456789abcdef"));
}

TEST(KeyText, RoundTripsAndRejectsWrongKeys) {
  const std::string key_text = wallet_key_text("correct horse");
  EXPECT_EQ(key_text.size(), 3500u);
  const auto plaintext = decrypt_key_text(key_text, "correct horse");
  ASSERT_TRUE(plaintext);
  EXPECT_EQ(std::string(plaintext->begin(), plaintext->end()), std::string(2562, 'a'));
  EXPECT_NE(encrypt_key_text("same", "k"), encrypt_key_text("same", "k"));  // a fresh IV each time

  // Only the first 16 bytes of the wallet key count.
  const std::string long_key_text = encrypt_key_text("secret", "0123456789abcdef-one");
  EXPECT_TRUE(decrypt_key_text(long_key_text, "0123456789abcdef-two"));

  testing::internal::CaptureStdout();
  EXPECT_FALSE(decrypt_key_text(key_text, "wrong horse"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Decryption Failed\n");
}

TEST(KeyText, MalformedKeyTextsGiveNothingSilently) {
  const base::Bytes short_sealed(47, 7);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(decrypt_key_text(base::base64_encode(short_sealed), "k"));
  EXPECT_FALSE(decrypt_key_text("not base64!", "k"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  // A valid tag over a ciphertext that is no whole block fails at decryption, silently.
  base::Bytes sealed(16, 1);
  const base::Bytes ciphertext(17, 2);
  const HmacTag tag = sign_hmac_tag(ciphertext, pad_image_key("k"));
  sealed.insert(sealed.end(), tag.begin(), tag.end());
  sealed.insert(sealed.end(), ciphertext.begin(), ciphertext.end());
  testing::internal::CaptureStdout();
  EXPECT_FALSE(decrypt_key_text(base::base64_encode(sealed), "k"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(KeyImageColours, TableEntriesAreDistinct) {
  const std::set<Rgb> colours(kKeyImageColourTable.begin(), kKeyImageColourTable.end());
  EXPECT_EQ(colours.size(), kKeyImageColourTable.size());
}

TEST(KeyImageColours, BlendRoundsHalvesAwayFromZero) {
  struct Case {
    std::uint8_t a, b;
    std::size_t step, span;
    std::uint8_t out;
  };
  for (const Case& c : {Case{10, 200, 5, 0, 10}, Case{0, 1, 1, 2, 1}, Case{1, 0, 1, 2, 1}, Case{0, 255, 35, 35, 255},
                        Case{255, 0, 0, 35, 255}, Case{0, 100, 1, 3, 33}, Case{0, 100, 2, 3, 67}}) {
    EXPECT_EQ(blend_channel(c.a, c.b, c.step, c.span), c.out) << int(c.a) << ' ' << int(c.b) << ' ' << c.step;
  }
}

class KeyImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_text = wallet_key_text("wallet key");
    image = key_text_to_image(key_text).value();
  }
  std::string key_text;
  std::string image;
};

TEST_F(KeyImageTest, DrawsThePayloadIntoTheSampleRows) {
  Rgba picture = decode(image);
  ASSERT_EQ(picture.width, 350);
  ASSERT_EQ(picture.height, 350);
  // Symbol 3,504 (row 349, column 4) starts the payload's repetition: "3" of "3500".
  const auto colour_of = [](char symbol) { return kKeyImageColourTable[kKeyImageSymbols.find(symbol)]; };
  const std::uint8_t* repeated = picture.at(4, 349);
  EXPECT_EQ((Rgb{repeated[0], repeated[1], repeated[2]}), colour_of('3'));
  EXPECT_EQ(picture.at(4, 349)[3], 255);
  EXPECT_EQ(read_key_image(image), key_text);
}

TEST_F(KeyImageTest, ReadsInAllFourOrientations) {
  const Rgba picture = decode(image);
  const int n = 350;
  struct Case {
    const char* name;
    std::function<std::pair<int, int>(int, int)> place;
  };
  for (const Case& c : {
           Case{"as stored", [](int x, int y) { return std::pair{x, y}; }},
           Case{"flipped top to bottom", [n](int x, int y) { return std::pair{x, n - 1 - y}; }},
           Case{"turned clockwise", [n](int x, int y) { return std::pair{n - 1 - y, x}; }},
           Case{"mirrored across the anti-diagonal", [n](int x, int y) { return std::pair{n - 1 - y, n - 1 - x}; }},
       }) {
    EXPECT_EQ(key_image_to_text(encode(moved(picture, n, n, c.place))), key_text) << c.name;
  }
  // Turned counter-clockwise is none of the readable orientations.
  EXPECT_FALSE(key_image_to_text(encode(moved(picture, n, n, [n](int x, int y) { return std::pair{y, n - 1 - x}; }))));
}

// A picture mirrored across its anti-diagonal also reads, one orientation
// earlier, as its first row backwards: when that row ends in digits, the
// backward reading is a short wrong text, and the true one must win.
TEST(KeyImageReading, AMirroredPictureWhoseFirstRowEndsInDigitsReadsTheTrueText) {
  // Payload symbols 346-349 (key text 342-345) end the first row: "1000"
  // read backwards is a length of 1.
  std::string text(3500, 'Q');
  text.replace(342, 4, "1000");
  const Rgba picture = decode(key_text_to_image(text).value());
  const int n = 350;
  const auto mirrored = encode(moved(picture, n, n, [n](int x, int y) { return std::pair{n - 1 - y, n - 1 - x}; }));
  EXPECT_EQ(key_image_to_text(mirrored), text);
}

TEST_F(KeyImageTest, ReadsThroughTheKeyAfterLoading) {
  const auto read = key_image_to_text(image);
  ASSERT_TRUE(read);
  const auto plaintext = decrypt_key_text(*read, "wallet key");
  ASSERT_TRUE(plaintext);
  EXPECT_EQ(std::string(plaintext->begin(), plaintext->end()), std::string(2562, 'a'));
}

TEST_F(KeyImageTest, DamagedSamplePixelsMakeItUnreadableOtherPixelsDoNot) {
  Rgba damaged = decode(image);
  damaged.at(123, 175)[1] ^= 1;
  EXPECT_FALSE(key_image_to_text(encode(damaged)));

  Rgba between_rows = decode(image);
  for (int x = 0; x < 350; ++x) between_rows.at(x, 36)[0] ^= 0xFF;
  between_rows.at(0, 0)[3] = 0;  // alpha is not read
  EXPECT_EQ(key_image_to_text(encode(between_rows)), key_text);
}

TEST_F(KeyImageTest, PicturesOfTheWrongSizeDoNotRead) {
  const Rgba picture = decode(image);
  struct Case {
    int width, height;
    bool reads;
  };
  for (const Case c : {Case{351, 351, false}, Case{350, 349, false}, Case{349, 350, false}, Case{350, 360, true}}) {
    EXPECT_EQ(key_image_to_text(encode(resized(picture, c.width, c.height))).has_value(), c.reads)
        << c.width << "x" << c.height;
  }
}

TEST(KeyImageLimits, LengthsAtTheEdgeOfThePicture) {
  const std::string longest(kMaxKeyTextSize, 'Q');
  EXPECT_EQ(key_image_to_text(key_text_to_image(longest).value()), longest);
  EXPECT_FALSE(key_text_to_image(longest + "Q"));
  EXPECT_EQ(key_image_to_text(key_text_to_image("").value()), "");  // payload "0000"
  EXPECT_FALSE(key_text_to_image("not-base64"));
}

void append_be32(base::Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// One PNG chunk: its length, type, data and CRC.
base::Bytes png_chunk(std::string_view type, const base::Bytes& data) {
  base::Bytes typed(type.begin(), type.end());
  typed.insert(typed.end(), data.begin(), data.end());
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t b : typed) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xFFFFFFFFu;
  base::Bytes chunk;
  append_be32(chunk, static_cast<std::uint32_t>(data.size()));
  chunk.insert(chunk.end(), typed.begin(), typed.end());
  append_be32(chunk, crc);
  return chunk;
}

// A PNG file that stops after its header chunk, declaring the given size.
std::string png_header_only(std::uint32_t width, std::uint32_t height) {
  base::Bytes header;
  append_be32(header, width);
  append_be32(header, height);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, not interlaced
  base::Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const base::Bytes chunk = png_chunk("IHDR", header);
  file.insert(file.end(), chunk.begin(), chunk.end());
  return base::base64_encode(file);
}

// What the turned readings report for a key image that does not read.
std::string load_errors(const std::string& image_text) {
  testing::internal::CaptureStderr();
  EXPECT_FALSE(key_image_to_text(image_text));
  EXPECT_FALSE(read_key_image(image_text));
  return testing::internal::GetCapturedStderr();
}

// Data chunks that hold nothing are legal PNG and change no pixel, before
// the pixel data or after it.
TEST_F(KeyImageTest, EmptyDataChunksChangeNothing) {
  base::Bytes png = base::base64_decode(image).value();
  const base::Bytes empty = png_chunk("IDAT", {});
  png.insert(png.end() - 12, empty.begin(), empty.end());  // before IEND, the last chunk
  const std::string_view data = "IDAT";
  const auto first_data = std::search(png.begin(), png.end(), data.begin(), data.end());  // after IHDR
  ASSERT_NE(first_data, png.end());
  png.insert(first_data - 4, empty.begin(), empty.end());
  const std::string with_empty_chunks = base::base64_encode(png);
  EXPECT_EQ(key_image_to_text(with_empty_chunks), key_text);
  EXPECT_EQ(read_key_image(with_empty_chunks), key_text);

  // One that ends the file before its CRC, and before any data: nothing to read.
  base::Bytes cut = base::base64_decode(png_header_only(350, 350)).value();
  cut.insert(cut.end(), empty.begin(), empty.end() - 4);
  EXPECT_NE(load_errors(base::base64_encode(cut)), "");
}

TEST(KeyImageLimits, OnlyPngFilesOfAReadableSizeReachTheDecoder) {
  const std::string not_png = "Error loading image: not a PNG file\n";
  const auto no_size = [](std::uint32_t w, std::uint32_t h) {
    return "Error loading image: picture of " + std::to_string(w) + " x " + std::to_string(h) +
           " pixels cannot be a key image\n";
  };
  struct Case {
    const char* name;
    std::string image_text;
    std::string error_line;
  };
  for (const Case& c : {
           // A JPEG whose Huffman counts overrun stb's tables.
           Case{"JPEG", "/9j/xAEBAOTZ", not_png},
           // A TGA header declaring 8192 x 65024 pixels (4 GB to decode).
           Case{"huge TGA", "AAAKAAAAAAAAAAAAACAA/ggI", not_png},
           Case{"PNG signature cut short", base::base64_encode(base::Bytes{0x89, 'P', 'N', 'G'}), not_png},
           Case{"PNG 351 x 351", png_header_only(351, 351), no_size(351, 351)},
           Case{"PNG 349 x 350", png_header_only(349, 350), no_size(349, 350)},
           Case{"PNG 350 x 8193", png_header_only(350, kMaxKeyImageLongSide + 1), no_size(350, 8193)},
           Case{"PNG 65535 x 350", png_header_only(65535, 350), no_size(65535, 350)},
       }) {
    const std::string errors = load_errors(c.image_text);
    std::string expected;
    for (int turned = 0; turned < 3; ++turned) expected += c.error_line;
    EXPECT_EQ(errors, expected) << c.name;
  }
  // Sizes at the edge pass the header check and fail only for want of pixels.
  for (const auto& [w, h] : {std::pair{350u, 350u}, std::pair{350u, 8192u}, std::pair{8192u, 350u}}) {
    const std::string errors = load_errors(png_header_only(w, h));
    EXPECT_EQ(errors.find("cannot be a key image"), std::string::npos) << w << "x" << h << ": " << errors;
    EXPECT_EQ(errors.find("not a PNG file"), std::string::npos) << errors;
  }
}

TEST_F(KeyImageTest, TheSamePictureInAnotherFormatDoesNotRead) {
  const Rgba picture = decode(image);
  base::Bytes bmp;
  stbi_write_bmp_to_func(
      [](void* context, void* data, int size) {
        auto* out = static_cast<base::Bytes*>(context);
        out->insert(out->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
      },
      &bmp, picture.width, picture.height, 4, picture.pixels.data());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(key_image_to_text(base::base64_encode(bmp)));
  testing::internal::GetCapturedStderr();
}

TEST(KeyImageLimits, NonPicturesReportTheDecoderPerTurnedReading) {
  testing::internal::CaptureStderr();
  EXPECT_FALSE(key_image_to_text(base::base64_encode(base::Bytes{1, 2, 3, 4})));
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors.rfind("Error loading image: ", 0), 0u) << errors;
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 3);
  EXPECT_FALSE(key_image_to_text("%%%"));
}

}  // namespace
}  // namespace tarnwickfell::chain
