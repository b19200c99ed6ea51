// The key image: encryption of the key text under the wallet key, and the
// striped picture that carries it, written and read as PNG through stb.
#include "chain/key_image.hpp"

#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/base64.hpp"
#include "base/fatal.hpp"
#include "base/user_exit.hpp"
#include "base/utf8.hpp"
#include "chain/crypto/openssl.hpp"

namespace tarnwickfell::chain {

// Four levels per channel for the 64 Base64 characters, white for "=".
const std::array<Rgb, 65> kKeyImageColourTable = {
    Rgb{0x20, 0x20, 0x20}, Rgb{0x60, 0x20, 0x20}, Rgb{0xA0, 0x20, 0x20}, Rgb{0xE0, 0x20, 0x20},  // A B C D
    Rgb{0x20, 0x60, 0x20}, Rgb{0x60, 0x60, 0x20}, Rgb{0xA0, 0x60, 0x20}, Rgb{0xE0, 0x60, 0x20},  // E F G H
    Rgb{0x20, 0xA0, 0x20}, Rgb{0x60, 0xA0, 0x20}, Rgb{0xA0, 0xA0, 0x20}, Rgb{0xE0, 0xA0, 0x20},  // I J K L
    Rgb{0x20, 0xE0, 0x20}, Rgb{0x60, 0xE0, 0x20}, Rgb{0xA0, 0xE0, 0x20}, Rgb{0xE0, 0xE0, 0x20},  // M N O P
    Rgb{0x20, 0x20, 0x60}, Rgb{0x60, 0x20, 0x60}, Rgb{0xA0, 0x20, 0x60}, Rgb{0xE0, 0x20, 0x60},  // Q R S T
    Rgb{0x20, 0x60, 0x60}, Rgb{0x60, 0x60, 0x60}, Rgb{0xA0, 0x60, 0x60}, Rgb{0xE0, 0x60, 0x60},  // U V W X
    Rgb{0x20, 0xA0, 0x60}, Rgb{0x60, 0xA0, 0x60}, Rgb{0xA0, 0xA0, 0x60}, Rgb{0xE0, 0xA0, 0x60},  // Y Z a b
    Rgb{0x20, 0xE0, 0x60}, Rgb{0x60, 0xE0, 0x60}, Rgb{0xA0, 0xE0, 0x60}, Rgb{0xE0, 0xE0, 0x60},  // c d e f
    Rgb{0x20, 0x20, 0xA0}, Rgb{0x60, 0x20, 0xA0}, Rgb{0xA0, 0x20, 0xA0}, Rgb{0xE0, 0x20, 0xA0},  // g h i j
    Rgb{0x20, 0x60, 0xA0}, Rgb{0x60, 0x60, 0xA0}, Rgb{0xA0, 0x60, 0xA0}, Rgb{0xE0, 0x60, 0xA0},  // k l m n
    Rgb{0x20, 0xA0, 0xA0}, Rgb{0x60, 0xA0, 0xA0}, Rgb{0xA0, 0xA0, 0xA0}, Rgb{0xE0, 0xA0, 0xA0},  // o p q r
    Rgb{0x20, 0xE0, 0xA0}, Rgb{0x60, 0xE0, 0xA0}, Rgb{0xA0, 0xE0, 0xA0}, Rgb{0xE0, 0xE0, 0xA0},  // s t u v
    Rgb{0x20, 0x20, 0xE0}, Rgb{0x60, 0x20, 0xE0}, Rgb{0xA0, 0x20, 0xE0}, Rgb{0xE0, 0x20, 0xE0},  // w x y z
    Rgb{0x20, 0x60, 0xE0}, Rgb{0x60, 0x60, 0xE0}, Rgb{0xA0, 0x60, 0xE0}, Rgb{0xE0, 0x60, 0xE0},  // 0 1 2 3
    Rgb{0x20, 0xA0, 0xE0}, Rgb{0x60, 0xA0, 0xE0}, Rgb{0xA0, 0xA0, 0xE0}, Rgb{0xE0, 0xA0, 0xE0},  // 4 5 6 7
    Rgb{0x20, 0xE0, 0xE0}, Rgb{0x60, 0xE0, 0xE0}, Rgb{0xA0, 0xE0, 0xE0}, Rgb{0xE0, 0xE0, 0xE0},  // 8 9 + /
    Rgb{0xFF, 0xFF, 0xFF},  // =
};

namespace {

constexpr std::size_t kChannels = 4;  // red, green, blue, alpha
constexpr std::uint8_t kOpaque = 255;
constexpr int kNoSymbol = -1;
// The fast deflate setting and the Sub filter (1) on every row.
constexpr int kPngCompressionLevel = 1;
constexpr int kPngSubFilter = 1;

// Overwrites a key array when it goes out of scope.
template <class Array>
class WipeOnExit {
 public:
  explicit WipeOnExit(Array& a) : a_(a) {}
  ~WipeOnExit() { base::secure_zero(a_.data(), a_.size()); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  Array& a_;
};

void wipe(base::Bytes& bytes) { base::secure_zero(bytes.data(), bytes.size()); }

// Symbol character to its index in the colour table, or kNoSymbol.
const std::array<int, 256>& symbol_indexes() {
  static const std::array<int, 256> table = [] {
    std::array<int, 256> t;
    t.fill(kNoSymbol);
    for (std::size_t i = 0; i < kKeyImageSymbols.size(); ++i) {
      t[static_cast<unsigned char>(kKeyImageSymbols[i])] = static_cast<int>(i);
    }
    return t;
  }();
  return table;
}

// The symbol of an exact table colour, or nothing.
std::optional<char> symbol_of_colour(const std::uint8_t* rgb) {
  for (std::size_t i = 0; i < kKeyImageColourTable.size(); ++i) {
    const Rgb& c = kKeyImageColourTable[i];
    if (c[0] == rgb[0] && c[1] == rgb[1] && c[2] == rgb[2]) return kKeyImageSymbols[i];
  }
  return std::nullopt;
}

struct Picture {
  std::size_t width = 0;
  std::size_t height = 0;
  base::Bytes rgba;
};

// Read access to 8-bit RGBA pixels held elsewhere.
struct PixelView {
  std::size_t width = 0;
  std::size_t height = 0;
  const std::uint8_t* rgba = nullptr;
  const std::uint8_t* pixel(std::size_t x, std::size_t y) const { return rgba + (y * width + x) * kChannels; }
};

struct StbFree {
  void operator()(stbi_uc* data) const { stbi_image_free(data); }
};

// A picture as stb decoded it; the pixels stay in stb's buffer.
struct DecodedPicture {
  std::size_t width = 0;
  std::size_t height = 0;
  std::unique_ptr<stbi_uc, StbFree> rgba;
  PixelView view() const { return PixelView{width, height, rgba.get()}; }
};

constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Whether a picture of this size can read in some orientation: one side
// exactly 350 and the other from 350 to kMaxKeyImageLongSide.
bool readable_size(std::size_t width, std::size_t height) {
  const auto long_side_fits = [](std::size_t side) { return side >= kKeyImageSide && side <= kMaxKeyImageLongSide; };
  return (width == kKeyImageSide && long_side_fits(height)) || (height == kKeyImageSide && long_side_fits(width));
}

// The file without its data chunks (IDAT) that hold nothing, or nothing when it
// has none. Such a chunk is legal and changes no pixel, but stb adds the offset
// of its data buffer to a null pointer when one comes before any data
// (undefined behaviour), so the decoder is never given one.
std::optional<base::Bytes> without_empty_data_chunks(base::ByteView file) {
  constexpr std::size_t kChunkHead = 8;  // length and type; the data and a CRC follow
  constexpr std::size_t kChunkCrc = 4;
  const auto type_is = [&](std::size_t at, std::string_view type) {
    const base::ByteView field = file.subspan(at + 4, 4);
    return std::equal(type.begin(), type.end(), field.begin());
  };
  std::vector<std::size_t> empty;  // where each such chunk starts
  // stb reads a chunk from its head alone (a file may end before its CRC).
  for (std::size_t at = kPngSignature.size(); at <= file.size() && file.size() - at >= kChunkHead;) {
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < 4; ++i) length = (length << 8) | file[at + i];
    if (length == 0 && type_is(at, "IDAT")) empty.push_back(at);
    if (type_is(at, "IEND") || length > file.size() - at - kChunkHead) break;  // stb reports a cut itself
    at += kChunkHead + length + kChunkCrc;
  }
  if (empty.empty()) return std::nullopt;
  base::Bytes kept;
  kept.reserve(file.size());
  std::size_t from = 0;
  for (const std::size_t at : empty) {
    const base::ByteView part = file.subspan(from, at - from);
    kept.insert(kept.end(), part.begin(), part.end());
    from = std::min(at + kChunkHead + kChunkCrc, file.size());
  }
  const base::ByteView rest = file.subspan(from);
  kept.insert(kept.end(), rest.begin(), rest.end());
  return kept;
}

// A PNG file of a readable size, converted to 8-bit RGBA. Other formats, and
// sizes no reading accepts, are refused from the header, before any pixel is
// decoded; the error is the reason (stb's when its decoder fails).
std::expected<DecodedPicture, std::string> decode_picture(base::ByteView file) {
  if (file.size() < kPngSignature.size() || !std::equal(kPngSignature.begin(), kPngSignature.end(), file.begin())) {
    return std::unexpected(std::string("not a PNG file"));
  }
  const auto kept = without_empty_data_chunks(file);
  if (kept) file = *kept;
  if (file.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(std::string("PNG file too large"));
  }
  const int file_size = static_cast<int>(file.size());
  int w = 0;
  int h = 0;
  int channels_in_file = 0;
  if (stbi_info_from_memory(file.data(), file_size, &w, &h, &channels_in_file) == 0) {
    const char* reason = stbi_failure_reason();
    return std::unexpected(std::string(reason ? reason : "unreadable PNG header"));
  }
  if (w <= 0 || h <= 0 || !readable_size(static_cast<std::size_t>(w), static_cast<std::size_t>(h))) {
    return std::unexpected("picture of " + std::to_string(w) + " x " + std::to_string(h) +
                           " pixels cannot be a key image");
  }
  int dw = 0;
  int dh = 0;
  std::unique_ptr<stbi_uc, StbFree> data(
      stbi_load_from_memory(file.data(), file_size, &dw, &dh, &channels_in_file, static_cast<int>(kChannels)));
  if (data == nullptr) {
    const char* reason = stbi_failure_reason();
    return std::unexpected(std::string(reason ? reason : "unknown image decoding failure"));
  }
  if (dw != w || dh != h) return std::unexpected(std::string("PNG size changed while decoding"));
  return DecodedPicture{static_cast<std::size_t>(w), static_cast<std::size_t>(h), std::move(data)};
}

void append_png_bytes(void* context, void* data, int size) {
  auto* out = static_cast<base::Bytes*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

std::expected<base::Bytes, std::string> encode_png(const Picture& p) {
  // The encoder settings are process-wide variables of stb.
  static std::mutex encoder_settings;
  const std::lock_guard lock(encoder_settings);
  stbi_write_png_compression_level = kPngCompressionLevel;
  stbi_write_force_png_filter = kPngSubFilter;
  base::Bytes out;
  const int ok = stbi_write_png_to_func(append_png_bytes, &out, static_cast<int>(p.width),
                                        static_cast<int>(p.height), static_cast<int>(kChannels), p.rgba.data(),
                                        static_cast<int>(p.width * kChannels));
  if (ok == 0) return std::unexpected(std::string("the PNG encoder failed"));
  return out;
}

// How a reader walks a stored picture: the pixel that stands at (x, y) of the
// turned picture, and the turned picture's size.
enum class Orientation { kAsStored, kFlipped, kQuarterLeft, kAntiDiagonal };

struct TurnedView {
  PixelView p;
  Orientation o;
  std::size_t width() const { return (o == Orientation::kAsStored || o == Orientation::kFlipped) ? p.width : p.height; }
  std::size_t height() const { return (o == Orientation::kAsStored || o == Orientation::kFlipped) ? p.height : p.width; }
  const std::uint8_t* pixel(std::size_t x, std::size_t y) const {
    switch (o) {
      case Orientation::kAsStored:
        return p.pixel(x, y);
      case Orientation::kFlipped:  // (x, y) went to (x, H - 1 - y)
        return p.pixel(x, p.height - 1 - y);
      case Orientation::kQuarterLeft:  // (x, y) went to (y, W - 1 - x)
        return p.pixel(p.width - 1 - y, x);
      case Orientation::kAntiDiagonal:  // (x, y) went to (H - 1 - y, W - 1 - x)
        return p.pixel(p.width - 1 - y, p.height - 1 - x);
    }
    return nullptr;
  }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length field: four decimal digits, or "+" and three.
std::optional<std::size_t> parse_length_field(std::string_view field) {
  std::size_t start = field.front() == '+' ? 1 : 0;
  std::size_t value = 0;
  for (std::size_t i = start; i < field.size(); ++i) {
    if (!is_digit(field[i])) return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(field[i] - '0');
  }
  if (start == field.size()) return std::nullopt;
  return value;
}

// One reading of the sample rows: every symbol read, and the text they carry.
struct SampleReading {
  std::string symbols;
  std::string text;
};

// Whether the symbols after the payload (length field and text) repeat it
// from its start, as the writer draws every picture.
bool repeats_payload(const SampleReading& reading) {
  const std::size_t period = kKeyImageLengthDigits + reading.text.size();
  for (std::size_t i = period; i < reading.symbols.size(); ++i)
    if (reading.symbols[i] != reading.symbols[i - period]) return false;
  return true;
}

// Reads the sample rows of the (turned) picture back into the key text.
std::optional<SampleReading> read_sample_rows(const TurnedView& view) {
  if (view.width() != kKeyImageSide || view.height() < kKeyImageSide) return std::nullopt;
  std::string symbols;
  symbols.reserve(kKeyImageSymbolCount);
  for (const std::size_t y : kKeyImageSampleRows) {
    for (std::size_t x = 0; x < kKeyImageSide; ++x) {
      const auto symbol = symbol_of_colour(view.pixel(x, y));
      if (!symbol) return std::nullopt;
      symbols.push_back(*symbol);
    }
  }
  const auto length = parse_length_field(std::string_view(symbols).substr(0, kKeyImageLengthDigits));
  if (!length || kKeyImageLengthDigits + *length > kKeyImageSymbolCount) return std::nullopt;
  std::string text = symbols.substr(kKeyImageLengthDigits, *length);
  return SampleReading{std::move(symbols), std::move(text)};
}

}  // namespace

ImageKey pad_image_key(std::string_view wallet_key) {
  ImageKey key{};
  const std::size_t n = std::min(wallet_key.size(), key.size());
  std::copy_n(wallet_key.begin(), n, key.begin());
  return key;
}

HmacTag sign_hmac_tag(base::ByteView bytes, const ImageKey& key) { return crypto::hmac_sha256(key, bytes); }

bool tags_equal(base::ByteView a, base::ByteView b) { return crypto::constant_time_equal(a, b); }

std::string encrypt_key_text(std::string_view plaintext, std::string_view wallet_key) {
  ImageKey key = pad_image_key(wallet_key);
  const WipeOnExit wipe_key(key);
  crypto::Aes128Iv iv{};
  if (const auto drawn = crypto::random_bytes(iv); !drawn) base::panic("Failed to draw the IV: " + drawn.error());
  const auto ciphertext = crypto::aes128_cbc_encrypt(key, iv, base::as_bytes(plaintext));
  if (!ciphertext) base::panic("Failed to encrypt the key text: " + ciphertext.error());
  const HmacTag tag = sign_hmac_tag(*ciphertext, key);
  base::Bytes sealed;
  sealed.reserve(kKeyTextCiphertextOffset + ciphertext->size());
  sealed.insert(sealed.end(), iv.begin(), iv.end());
  sealed.insert(sealed.end(), tag.begin(), tag.end());
  sealed.insert(sealed.end(), ciphertext->begin(), ciphertext->end());
  return base::base64_encode(sealed);
}

std::optional<base::SecretString> decrypt_key_text(std::string_view key_text, std::string_view wallet_key) {
  ImageKey key = pad_image_key(wallet_key);
  const WipeOnExit wipe_key(key);
  const auto sealed = base::base64_decode(key_text);
  if (!sealed || sealed->size() < kKeyTextCiphertextOffset) return std::nullopt;
  const base::ByteView all(*sealed);
  crypto::Aes128Iv iv{};
  std::copy_n(all.begin() + kKeyTextIvOffset, kKeyTextIvSize, iv.begin());
  const base::ByteView stored_tag = all.subspan(kKeyTextTagOffset, kKeyTextTagSize);
  const base::ByteView ciphertext = all.subspan(kKeyTextCiphertextOffset);
  if (!tags_equal(sign_hmac_tag(ciphertext, key), stored_tag)) {
    base::write_checked(stdout, "Decryption Failed\n");
    return std::nullopt;
  }
  auto plaintext = crypto::aes128_cbc_decrypt(key, iv, ciphertext);
  if (!plaintext) return std::nullopt;
  base::SecretString text;
  if (base::utf8_valid(*plaintext)) {
    text.assign(plaintext->begin(), plaintext->end());
  } else {
    std::string lossy = base::utf8_lossy(base::as_chars(*plaintext));
    text.assign(lossy.begin(), lossy.end());
    base::secure_zero(lossy.data(), lossy.size());
  }
  wipe(*plaintext);
  return text;
}

Rgb symbol_colour(std::string_view sequence, std::size_t k, std::size_t x) {
  const int index = symbol_indexes()[static_cast<unsigned char>(sequence[k * kKeyImageSide + x])];
  return kKeyImageColourTable[static_cast<std::size_t>(index)];
}

std::uint8_t blend_channel(std::uint8_t a, std::uint8_t b, std::size_t step, std::size_t span) {
  if (span == 0) return a;
  const float t = static_cast<float>(step) / static_cast<float>(span);
  const float v = (static_cast<float>(b) - static_cast<float>(a)) * t + static_cast<float>(a);
  return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

std::optional<std::string> key_text_to_image(std::string_view key_text) {
  if (key_text.size() > kMaxKeyTextSize) return std::nullopt;
  char length_field[kKeyImageLengthDigits + 1];
  std::snprintf(length_field, sizeof length_field, "%04zu", key_text.size());
  const std::string payload = std::string(length_field) + std::string(key_text);
  const auto& indexes = symbol_indexes();
  for (const char c : payload) {
    if (indexes[static_cast<unsigned char>(c)] == kNoSymbol) return std::nullopt;  // only Base64 can be drawn
  }
  std::string sequence(kKeyImageSymbolCount, '\0');
  for (std::size_t i = 0; i < kKeyImageSymbolCount; ++i) sequence[i] = payload[i % payload.size()];

  Picture p{kKeyImageSide, kKeyImageSide, base::Bytes(kKeyImageSide * kKeyImageSide * kChannels)};
  for (std::size_t x = 0; x < kKeyImageSide; ++x) {
    for (std::size_t k = 0; k + 1 < kKeyImageSampleRowCount; ++k) {
      const std::size_t y0 = kKeyImageSampleRows[k];
      const std::size_t y1 = kKeyImageSampleRows[k + 1];
      const Rgb c0 = symbol_colour(sequence, k, x);
      const Rgb c1 = symbol_colour(sequence, k + 1, x);
      for (std::size_t y = y0; y <= y1; ++y) {
        std::uint8_t* px = &p.rgba[(y * kKeyImageSide + x) * kChannels];
        for (std::size_t ch = 0; ch < 3; ++ch) px[ch] = blend_channel(c0[ch], c1[ch], y - y0, y1 - y0);
        px[3] = kOpaque;
      }
    }
  }
  const auto png = encode_png(p);
  if (!png) {
    std::fprintf(stderr, "Error encoding image: %s\n", png.error().c_str());
    return std::nullopt;
  }
  return base::base64_encode(*png);
}

std::optional<std::string> read_key_image(std::string_view key_image_text) {
  const auto file = base::base64_decode(key_image_text);
  if (!file) return std::nullopt;
  const auto picture = decode_picture(*file);
  if (!picture) return std::nullopt;
  auto reading = read_sample_rows(TurnedView{picture->view(), Orientation::kAsStored});
  if (!reading) return std::nullopt;
  return std::move(reading->text);
}

std::optional<std::string> key_image_to_text(std::string_view key_image_text) {
  // The file is decoded once; each orientation reads the sample rows of the
  // turned picture directly (turning and re-encoding losslessly reads the same).
  const auto file = base::base64_decode(key_image_text);
  if (!file) return std::nullopt;
  const auto picture = decode_picture(*file);
  if (!picture) {
    // The as-stored reading fails silently; each turned reading reports the decoder.
    for (int turned = 0; turned < 3; ++turned) std::fprintf(stderr, "Error loading image: %s\n", picture.error().c_str());
    return std::nullopt;
  }
  // The first orientation that reads gives the text, unless its symbols do
  // not repeat the payload as the writer draws it and a later one's do: a
  // turned picture can also read row by row backwards, as a wrong, short text
  // whenever a row's last four symbols happen to be digits.
  std::optional<std::string> first;
  for (const Orientation o :
       {Orientation::kAsStored, Orientation::kFlipped, Orientation::kQuarterLeft, Orientation::kAntiDiagonal}) {
    auto reading = read_sample_rows(TurnedView{picture->view(), o});
    if (!reading) continue;
    if (repeats_payload(*reading)) return std::move(reading->text);
    if (!first) first = std::move(reading->text);
  }
  return first;
}

}  // namespace tarnwickfell::chain
