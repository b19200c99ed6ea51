// Skein-256 and Skein-512 against the Skein 1.3 known answers, and the
// streaming form against the one-shot form over every split of a long input.
#include "chain/crypto/skein.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tarnwickfell::chain::crypto {
namespace {

struct KnownAnswer {
  int state_bits;
  int output_bits;
  std::string message_hex;
  std::string digest_hex;
};

// Reads one vector per line as four tab-separated fields, skipping blank lines and those starting
// with #. A file that cannot be opened gives an empty list without an error, and std::stoi throws
// if a size is not a number.
std::vector<KnownAnswer> load_known_answers() {
  std::ifstream in(TW_TEST_DATA_DIR "/skein.tsv");
  std::vector<KnownAnswer> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    KnownAnswer k;
    std::string state, output;
    std::getline(fields, state, '\t');
    std::getline(fields, output, '\t');
    std::getline(fields, k.message_hex, '\t');
    std::getline(fields, k.digest_hex, '\t');
    k.state_bits = std::stoi(state);
    k.output_bits = std::stoi(output);
    out.push_back(k);
  }
  return out;
}

TEST(Skein, MatchesEveryKnownAnswer) {
  auto answers = load_known_answers();
  // The exact count catches a missing or shortened data file, with which the loop below would pass
  // without testing anything.
  ASSERT_EQ(answers.size(), 8u);
  for (const auto& k : answers) {
    auto message = base::hex_decode(k.message_hex);
    ASSERT_TRUE(message) << k.message_hex;
    std::string got;
    if (k.state_bits == 256 && k.output_bits == 256) {
      got = base::hex_lower(skein256(*message));
      EXPECT_EQ(skein_hex(*message), k.digest_hex);
    } else if (k.state_bits == 512 && k.output_bits == 512) {
      got = base::hex_lower(skein512(*message));
    } else {
      // FAIL returns from the test, so a vector of another size cannot slip through uncompared.
      FAIL() << "unexpected parameters " << k.state_bits << "/" << k.output_bits;
    }
    EXPECT_EQ(got, k.digest_hex) << k.state_bits << " bits, message " << k.message_hex;
  }
}

TEST(Skein, TextFormHashesTheUtf8Bytes) {
  EXPECT_EQ(skein_hex(std::string_view("")), skein_hex(base::ByteView{}));
  EXPECT_EQ(skein_hex(std::string_view("abc")), base::hex_lower(skein256(base::as_bytes("abc"))));
}

// The lengths sit around the 32-byte and 64-byte blocks. Skein marks its last block, so a full
// buffer has to wait until more input or finish arrives: 64 bytes split at 32 hand Skein256 a full
// block that is not yet the last.
TEST(Skein, StreamingEqualsOneShotAtEverySplit) {
  std::vector<std::uint8_t> data(200);
  // 37 is odd, so no byte value repeats within the 200, and swapped or skipped input changes the
  // digest.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
  for (std::size_t length : {0u, 1u, 31u, 32u, 33u, 63u, 64u, 65u, 128u, 200u}) {
    base::ByteView input(data.data(), length);
    const auto whole256 = skein256(input);
    const auto whole512 = skein512(input);
    for (std::size_t split = 0; split <= length; ++split) {
      Skein256 a;
      Skein512 b;
      a.update(input.first(split));
      b.update(input.first(split));
      // An empty update between two parts must leave the state as it was.
      a.update(base::ByteView{});
      a.update(input.subspan(split));
      b.update(input.subspan(split));
      EXPECT_EQ(a.finish(), whole256) << "length " << length << " split " << split;
      EXPECT_EQ(b.finish(), whole512) << "length " << length << " split " << split;
    }
  }
}

// 1,000 bytes are 15 blocks of 64 and 40 left over, so the buffer fills and empties repeatedly.
TEST(Skein, ByteAtATimeOverManyBlocks) {
  std::vector<std::uint8_t> data(1000, 0xA5);
  Skein512 h;
  for (auto b : data) h.update(base::ByteView(&b, 1));
  EXPECT_EQ(h.finish(), skein512(data));
}

}  // namespace
}  // namespace tarnwickfell::chain::crypto
