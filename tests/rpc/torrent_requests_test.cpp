// The torrent commands' request bodies as the command loop reads them: the
// bytes asked for step by step, the length refusals that end the loop, and
// the decoded fields.
#include <gtest/gtest.h>

#include "base/bytes.hpp"
#include "chain/torrent.hpp"
#include "rpc/torrent_commands.hpp"
#include "torrent/torrent_system.hpp"

namespace tarnwickfell::rpc {
namespace {

base::Bytes le32(std::uint32_t v) {
  base::Bytes out;
  base::ByteWriter(out).put_le(v);
  return out;
}
base::Bytes cat(std::initializer_list<base::Bytes> parts) {
  base::Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

base::Bytes a_record() {
  const base::Bytes block(999, 0x5A);
  auto record = chain::build_torrent(block, base::hex_lower(base::Bytes(20, 0xC1)) + ".vekt", std::string(64, 'b'),
                                     std::string(64, 'a'), 4'000, 1'700'000'000);
  EXPECT_TRUE(record.has_value());
  return chain::torrent_to_bytes(*record);
}

// Feeds `sent` as the loop does: the needs, in order, until whole or refused.
struct Reading {
  std::vector<std::size_t> steps;
  std::string refusal;
};
Reading read_body(std::uint8_t command, base::ByteView sent) {
  Reading r;
  std::size_t read = 0;
  for (;;) {
    auto more = torrent_request_needs(command, sent.first(read));
    if (!more) {
      r.refusal = more.error();
      return r;
    }
    if (*more == 0) return r;
    r.steps.push_back(*more);
    read += *more;
    if (read > sent.size()) return r;
  }
}

TEST(TorrentRequests, BodiesAreReadInStepsAndBadLengthsEndTheLoop) {
  const base::Bytes record = a_record();
  const auto length = static_cast<std::uint32_t>(record.size() + 4);
  const std::uint32_t too_long = 4 + torrent::kMaxTorrentSubmission + 1;
  struct Case {
    std::uint8_t command;
    base::Bytes sent;
    std::vector<std::size_t> steps;
    std::string refusal;
  };
  const Case cases[] = {
      {6, cat({le32(length), le32(17), record}), {8, record.size()}, ""},
      {34, cat({le32(length), le32(17), record}), {4, record.size() + 4}, ""},
      // Command 6 reads the height before it judges the length, 34 does not.
      {6, cat({le32(3), le32(17)}), {8}, "error: Invalid torrent payload size"},
      {6, cat({le32(too_long), le32(17)}), {8}, "error: Torrent payload too large"},
      {34, le32(3), {4}, "error: Invalid torrent submission size"},
      {34, le32(too_long), {4}, "error: Torrent submission payload too large"},
      {6, cat({le32(4), le32(17)}), {8}, ""},  // an empty record: read, then refused by the parser
      {7, base::Bytes(21, 1), {21}, ""},
      {12, le32(17), {4}, ""},
      {42, le32(17), {4}, ""},
      {41, {}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "command " << int(c.command) << " refusal " << c.refusal);
    const Reading r = read_body(c.command, c.sent);
    EXPECT_EQ(r.steps, c.steps);
    EXPECT_EQ(r.refusal, c.refusal);
  }
}

TEST(TorrentRequests, WholeBodiesDecodeToTheirFields) {
  const base::Bytes record = a_record();
  const auto length = static_cast<std::uint32_t>(record.size() + 4);

  auto validate = decode_torrent_request(6, cat({le32(length), le32(17), record}));
  ASSERT_TRUE(validate) << validate.error();
  EXPECT_EQ(validate->height, 17u);
  EXPECT_EQ(validate->record, record);
  ASSERT_TRUE(validate->parsed);
  EXPECT_EQ(*validate->parsed, *chain::parse_torrent_metadata(record));

  // Command 34 hands the bytes on unparsed; 6 ends the loop with the parser's text.
  base::Bytes bogus = record;
  bogus.resize(50);
  auto announce = decode_torrent_request(34, cat({le32(54), le32(9), bogus}));
  ASSERT_TRUE(announce);
  EXPECT_EQ(announce->record, bogus);
  EXPECT_FALSE(announce->parsed);
  auto refused = decode_torrent_request(6, cat({le32(54), le32(9), bogus}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), chain::parse_torrent_metadata(bogus).error());

  base::Bytes hash(16);
  for (std::size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<std::uint8_t>(i);
  auto piece = decode_torrent_request(7, cat({le32(0x01020304), base::Bytes{3}, hash}));
  ASSERT_TRUE(piece);
  EXPECT_EQ(piece->height, 0x01020304u);
  EXPECT_EQ(piece->piece, 3);
  EXPECT_EQ(piece->info_hash, hash);

  EXPECT_FALSE(decode_torrent_request(12, base::Bytes(3, 0)));  // not whole
  EXPECT_FALSE(decode_torrent_request(41, base::Bytes(1, 0)));  // more than the body
}

}  // namespace
}  // namespace tarnwickfell::rpc
