// Skein 1.3 over Threefish-256 and Threefish-512: UBI chaining of the
// configuration, message and output blocks, with fully unrolled rounds.
#include "chain/crypto/skein.hpp"

#include <bit>
#include <cstring>

namespace tarnwickfell::chain::crypto {
namespace {

// Computes Skein-256 and Skein-512 digests, streaming or in one call. A constructor copies in the
// chaining value left by the configuration block, update feeds bytes through the shared absorb
// template, and finish pads and compresses the held-back block, then runs one output block whose
// chaining words are the digest. Between calls an object carries those words, a tweak with byte
// position and flags, a one-block buffer and its fill count. Updates must all come before the
// single finish. Words move by plain memcpy, so a big-endian host would compute other digests;
// this line stops such a build.
static_assert(std::endian::native == std::endian::little, "block words are read in native order");

// XORed into the extra key word, so that an all-zero chaining value still gives a key schedule
// that is not all zero.
constexpr std::uint64_t kKeyScheduleParity = 0x1BD11BDAA9FC1A22ULL;

// Tweak word 1: block type in bits 56..61, first-block flag bit 62, final-block flag bit 63.
constexpr std::uint64_t kFlagFirst = 1ULL << 62;
constexpr std::uint64_t kFlagFinal = 1ULL << 63;
constexpr std::uint64_t kTypeConfig = 4ULL << 56;
constexpr std::uint64_t kTypeMessage = 48ULL << 56;
constexpr std::uint64_t kTypeOutput = 63ULL << 56;

// Configuration block: schema "SHA3" (little-endian u32), version 1 (u16),
// two reserved bytes, output length in bits (u64), tree parameters zero.
constexpr std::size_t kConfigSize = 32;
constexpr std::uint64_t kConfigSchemaVersion = 0x0000000133414853ULL;

// Goes through memcpy because the caller's bytes may sit at any alignment.
inline std::uint64_t load_word(const std::uint8_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

inline std::uint64_t rotl(std::uint64_t x, int r) { return std::rotl(x, r); }

// Threefish-256 on one block, with the UBI feed-forward: chain = E_chain,tweak(block) ^ block.
void threefish256_ubi(std::uint64_t chain[4], const std::uint64_t tweak[2], const std::uint8_t* block) {
  std::uint64_t k[5], t[3], w[4];
  for (int i = 0; i < 4; ++i) k[i] = chain[i];
  // The fifth word is the parity of the other four, so five words rotate through the subkeys.
  k[4] = kKeyScheduleParity ^ k[0] ^ k[1] ^ k[2] ^ k[3];
  t[0] = tweak[0];
  t[1] = tweak[1];
  t[2] = t[0] ^ t[1];
  for (int i = 0; i < 4; ++i) w[i] = load_word(block + 8 * i);

  // Subkey 0 goes in before the first round. It follows the TW_INJECT256 pattern with s = 0, which
  // is why x3 gets no counter.
  std::uint64_t x0 = w[0] + k[0], x1 = w[1] + k[1] + t[0], x2 = w[2] + k[2] + t[1], x3 = w[3] + k[3];

#define TW_MIX256(a, b, c, d, r0, r1) \
  x##a += x##b;                       \
  x##b = rotl(x##b, r0) ^ x##a;       \
  x##c += x##d;                       \
  x##d = rotl(x##d, r1) ^ x##c;
// Adds subkey s: key words rotate modulo 5, tweak words modulo 3, and s itself goes into the last
// word so that no two subkeys are formed alike. For s = 4 the words get k[4], k[0] + t[1], k[1] +
// t[2] and k[2] + 4.
#define TW_INJECT256(s)                  \
  x0 += k[(s) % 5];                      \
  x1 += k[((s) + 1) % 5] + t[(s) % 3];   \
  x2 += k[((s) + 2) % 5] + t[((s) + 1) % 3]; \
  x3 += k[((s) + 3) % 5] + (s);
// Eight rounds with a subkey after each four. Swapping x1 and x3 in the argument lists of every
// second round stands in for the word permutation, so no data is moved.
#define TW_EIGHT256(s)            \
  TW_MIX256(0, 1, 2, 3, 14, 16)   \
  TW_MIX256(0, 3, 2, 1, 52, 57)   \
  TW_MIX256(0, 1, 2, 3, 23, 40)   \
  TW_MIX256(0, 3, 2, 1, 5, 37)    \
  TW_INJECT256(s)                 \
  TW_MIX256(0, 1, 2, 3, 25, 33)   \
  TW_MIX256(0, 3, 2, 1, 46, 12)   \
  TW_MIX256(0, 1, 2, 3, 58, 22)   \
  TW_MIX256(0, 3, 2, 1, 32, 32)   \
  TW_INJECT256((s) + 1)

  // Nine groups of eight make 72 rounds. The argument rises by 2 because each group uses up two
  // subkeys, s and s + 1, ending at 18.
  TW_EIGHT256(1)
  TW_EIGHT256(3)
  TW_EIGHT256(5)
  TW_EIGHT256(7)
  TW_EIGHT256(9)
  TW_EIGHT256(11)
  TW_EIGHT256(13)
  TW_EIGHT256(15)
  TW_EIGHT256(17)
#undef TW_EIGHT256
#undef TW_INJECT256
#undef TW_MIX256

  chain[0] = x0 ^ w[0];
  chain[1] = x1 ^ w[1];
  chain[2] = x2 ^ w[2];
  chain[3] = x3 ^ w[3];
}

// The eight-word counterpart of threefish256_ubi: the same feed-forward and subkey scheme, with
// nine key words and the tweak added to words 5 and 6.
void threefish512_ubi(std::uint64_t chain[8], const std::uint64_t tweak[2], const std::uint8_t* block) {
  std::uint64_t k[9], t[3], w[8];
  k[8] = kKeyScheduleParity;
  for (int i = 0; i < 8; ++i) {
    k[i] = chain[i];
    k[8] ^= k[i];
  }
  t[0] = tweak[0];
  t[1] = tweak[1];
  t[2] = t[0] ^ t[1];
  for (int i = 0; i < 8; ++i) w[i] = load_word(block + 8 * i);

  std::uint64_t x0 = w[0] + k[0], x1 = w[1] + k[1], x2 = w[2] + k[2], x3 = w[3] + k[3];
  std::uint64_t x4 = w[4] + k[4], x5 = w[5] + k[5] + t[0], x6 = w[6] + k[6] + t[1], x7 = w[7] + k[7];

#define TW_MIX512(a, b, c, d, e, f, g, h, r0, r1, r2, r3) \
  x##a += x##b;                                           \
  x##b = rotl(x##b, r0) ^ x##a;                           \
  x##c += x##d;                                           \
  x##d = rotl(x##d, r1) ^ x##c;                           \
  x##e += x##f;                                           \
  x##f = rotl(x##f, r2) ^ x##e;                           \
  x##g += x##h;                                           \
  x##h = rotl(x##h, r3) ^ x##g;
#define TW_INJECT512(s)                       \
  x0 += k[(s) % 9];                           \
  x1 += k[((s) + 1) % 9];                     \
  x2 += k[((s) + 2) % 9];                     \
  x3 += k[((s) + 3) % 9];                     \
  x4 += k[((s) + 4) % 9];                     \
  x5 += k[((s) + 5) % 9] + t[(s) % 3];        \
  x6 += k[((s) + 6) % 9] + t[((s) + 1) % 3];  \
  x7 += k[((s) + 7) % 9] + (s);
// The permutation has a cycle of four rounds here, so four different argument orders appear before
// the names line up again for the subkey.
#define TW_EIGHT512(s)                                  \
  TW_MIX512(0, 1, 2, 3, 4, 5, 6, 7, 46, 36, 19, 37)     \
  TW_MIX512(2, 1, 4, 7, 6, 5, 0, 3, 33, 27, 14, 42)     \
  TW_MIX512(4, 1, 6, 3, 0, 5, 2, 7, 17, 49, 36, 39)     \
  TW_MIX512(6, 1, 0, 7, 2, 5, 4, 3, 44, 9, 54, 56)      \
  TW_INJECT512(s)                                       \
  TW_MIX512(0, 1, 2, 3, 4, 5, 6, 7, 39, 30, 34, 24)     \
  TW_MIX512(2, 1, 4, 7, 6, 5, 0, 3, 13, 50, 10, 17)     \
  TW_MIX512(4, 1, 6, 3, 0, 5, 2, 7, 25, 29, 39, 43)     \
  TW_MIX512(6, 1, 0, 7, 2, 5, 4, 3, 8, 35, 56, 22)      \
  TW_INJECT512((s) + 1)

  TW_EIGHT512(1)
  TW_EIGHT512(3)
  TW_EIGHT512(5)
  TW_EIGHT512(7)
  TW_EIGHT512(9)
  TW_EIGHT512(11)
  TW_EIGHT512(13)
  TW_EIGHT512(15)
  TW_EIGHT512(17)
#undef TW_EIGHT512
#undef TW_INJECT512
#undef TW_MIX512

  chain[0] = x0 ^ w[0];
  chain[1] = x1 ^ w[1];
  chain[2] = x2 ^ w[2];
  chain[3] = x3 ^ w[3];
  chain[4] = x4 ^ w[4];
  chain[5] = x5 ^ w[5];
  chain[6] = x6 ^ w[6];
  chain[7] = x7 ^ w[7];
}

// The chaining value after the configuration block, for a given state size and output length.
template <std::size_t Words, auto Compress>
std::array<std::uint64_t, Words> config_chain(std::uint64_t output_bits) {
  std::array<std::uint64_t, Words> chain{};
  std::uint8_t block[Words * 8] = {};
  std::memcpy(block, &kConfigSchemaVersion, 8);
  // Makes the output length part of the starting value, so digests of different lengths do not
  // share a chain.
  std::memcpy(block + 8, &output_bits, 8);
  // The position is 32 for both state sizes: the zero padding that fills the 64-byte block is not
  // counted. Being the sole block of its type, it carries both flags.
  const std::uint64_t tweak[2] = {kConfigSize, kTypeConfig | kFlagFirst | kFlagFinal};
  Compress(chain.data(), tweak, block);
  return chain;
}

// Computed on the first call and shared after that; initialisation of a local static is
// thread-safe.
const std::array<std::uint64_t, 4>& skein256_iv() {
  static const auto iv = config_chain<4, threefish256_ubi>(256);
  return iv;
}

const std::array<std::uint64_t, 8>& skein512_iv() {
  static const auto iv = config_chain<8, threefish512_ubi>(512);
  return iv;
}

// Message absorption shared by both sizes. The last block (full or not) is
// held back in the buffer, since it is compressed with the final flag.
template <std::size_t Block, auto Compress>
void absorb(std::uint64_t* chain, std::uint64_t* tweak, std::uint8_t* buffer, std::size_t& buffered,
            base::ByteView data) {
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  if (n == 0) return;
  // A block that becomes exactly full stays in the buffer, as it may prove to be the last.
  if (buffered + n <= Block) {
    std::memcpy(buffer + buffered, p, n);
    buffered += n;
    return;
  }
  // More than one block is at hand, so input remains after the fill and this block cannot be the
  // last. With a full buffer, fill is 0 and the buffer is compressed as it stands.
  if (buffered > 0) {
    std::size_t fill = Block - buffered;
    std::memcpy(buffer + buffered, p, fill);
    p += fill;
    n -= fill;
    // The position counts message bytes up to the end of this block, so it must be raised before
    // Compress.
    tweak[0] += Block;
    Compress(chain, tweak, buffer);
    tweak[1] &= ~kFlagFirst;
    buffered = 0;
  }
  // Strictly greater, so 1 to Block bytes are left over. With Block = 32 and an empty buffer, 70
  // bytes compress two blocks and keep 6, while 64 bytes compress one and keep 32.
  while (n > Block) {
    tweak[0] += Block;
    Compress(chain, tweak, p);
    tweak[1] &= ~kFlagFirst;
    p += Block;
    n -= Block;
  }
  std::memcpy(buffer, p, n);
  buffered = n;
}

template <std::size_t Block, auto Compress>
void finish_into(std::uint64_t* chain, std::uint64_t* tweak, std::uint8_t* buffer, std::size_t buffered,
                 std::uint8_t* out) {
  // Clears bytes left from earlier blocks. An empty message becomes one zero block at position 0.
  std::memset(buffer + buffered, 0, Block - buffered);
  // Adds the real bytes alone, without the padding, so a message and the same message with zeros
  // appended hash differently.
  tweak[0] += buffered;
  tweak[1] |= kFlagFinal;
  Compress(chain, tweak, buffer);

  std::uint8_t counter[Block] = {};  // output block: counter 0 as a u64, zero-padded
  // Position 8 is the size of the counter. The output stage has its own tweak and does not
  // continue the message position.
  const std::uint64_t out_tweak[2] = {8, kTypeOutput | kFlagFirst | kFlagFinal};
  Compress(chain, out_tweak, counter);
  std::memcpy(out, chain, Block);
}

}  // namespace

Skein256::Skein256() : tweak_{0, kTypeMessage | kFlagFirst}, buffer_{}, buffered_(0) {
  std::memcpy(chain_, skein256_iv().data(), sizeof chain_);
}

void Skein256::update(base::ByteView data) {
  absorb<32, threefish256_ubi>(chain_, tweak_, buffer_, buffered_, data);
}

Digest256 Skein256::finish() {
  Digest256 out;
  finish_into<32, threefish256_ubi>(chain_, tweak_, buffer_, buffered_, out.data());
  return out;
}

Skein512::Skein512() : tweak_{0, kTypeMessage | kFlagFirst}, buffer_{}, buffered_(0) {
  std::memcpy(chain_, skein512_iv().data(), sizeof chain_);
}

void Skein512::update(base::ByteView data) {
  absorb<64, threefish512_ubi>(chain_, tweak_, buffer_, buffered_, data);
}

Digest512 Skein512::finish() {
  Digest512 out;
  finish_into<64, threefish512_ubi>(chain_, tweak_, buffer_, buffered_, out.data());
  return out;
}

Digest256 skein256(base::ByteView data) {
  Skein256 h;
  h.update(data);
  return h.finish();
}

Digest512 skein512(base::ByteView data) {
  Skein512 h;
  h.update(data);
  return h.finish();
}

std::string skein_hex(base::ByteView data) { return base::hex_lower(skein256(data)); }

}  // namespace tarnwickfell::chain::crypto
