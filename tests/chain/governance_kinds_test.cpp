/*
 * Checks the byte forms, JSON, hashes and field checks of three governance transactions: proposal
 * key, proposal vote and activation vote. A transaction is decoded from a body without its type
 * byte, with the type passed beside it, while the encoders return that type byte followed by the
 * body; tests therefore skip one byte before comparing or decoding again. Many cases start from a
 * valid transaction and spoil one field, then match the exact error text, so wording and the order
 * of checks are both pinned.
 */
#include "chain/governance_kinds.hpp"

#include <gtest/gtest.h>

#include "base/bytes.hpp"
#include "chain/crypto/skein.hpp"
#include "support/chain_fixtures.hpp"

namespace tarnwickfell::chain {
namespace {

using base::Bytes;
using test::address_bytes;
using test::address_text;
using test::signature_bytes;

// Builds a proposal vote body field by field from the layout:
// time 4 | proposal_key 32 | address 22 | vote 1 | txfee 8 | signature 666.
Bytes proposal_vote_body(std::uint8_t vote) {
  Bytes body;
  // The writer appends to body, so the order of the calls below is the layout. The widths add up
  // to 4 + 32 + 22 + 1 + 8 + 666 = 733 bytes, with both integers little-endian and no type byte in
  // front.
  base::ByteWriter w(body);
  w.put_le<std::uint32_t>(1700000000);
  w.put_bytes(Bytes(32, 0xAB));
  w.put_bytes(address_bytes(7));
  w.put_u8(vote);
  w.put_le<std::uint64_t>(250000);
  w.put_bytes(signature_bytes());
  return body;
}

TEST(GovernanceKinds, ProposalVoteRoundTripsWithItsJsonAndHash) {
  const Bytes body = proposal_vote_body(1);
  ASSERT_EQ(body.size(), kProposalVoteBodySize);
  auto tx = proposal_vote_from_bytes(body, 201);
  ASSERT_TRUE(tx) << tx.error();
  EXPECT_EQ(tx->proposal_key, test::repeat_hex("ab", 32));
  EXPECT_EQ(tx->address, address_text(7));
  // The JSON is compared as literal text because the hash is taken over exactly this string:
  // another field order, a space or upper-case hex would change the transaction's hash. The
  // signature is not part of it.
  const std::string json = serialize_unsigned_proposal_vote(*tx);
  EXPECT_EQ(json, "{\"txtype\":201,\"time\":1700000000,\"proposal_key\":\"" + test::repeat_hex("ab", 32) +
                      "\",\"address\":\"" + address_text(7) + "\",\"vote\":1,\"txfee\":250000}");
  EXPECT_EQ(proposal_vote_tx_hash(*tx), crypto::skein_hex(std::string_view(json)));
  auto bytes = proposal_vote_to_bytes(*tx);
  ASSERT_TRUE(bytes) << bytes.error();
  // The encoder puts the type in front, so the original body starts at index 1.
  EXPECT_EQ((*bytes)[0], 201);
  EXPECT_EQ(Bytes(bytes->begin() + 1, bytes->end()), body);
}

// Decoding and encoding keep a vote of 7 unchanged, so the bytes round-trip exactly. The range is
// enforced separately by parse_governance_vote, which callers must use to get a yes or no.
TEST(GovernanceKinds, VoteByteIsCarriedButOnlyZeroOrOneParse) {
  auto tx = proposal_vote_from_bytes(proposal_vote_body(7), 201);
  ASSERT_TRUE(tx);
  EXPECT_EQ(tx->vote, 7);
  const Bytes framed = proposal_vote_to_bytes(*tx).value();
  EXPECT_EQ(Bytes(framed.begin() + 1, framed.end()), proposal_vote_body(7));
  EXPECT_EQ(parse_governance_vote(7).error(), "Governance vote must be 0 (no) or 1 (yes).");
  EXPECT_EQ(parse_governance_vote(0).value(), false);
  EXPECT_EQ(parse_governance_vote(1).value(), true);
}

TEST(GovernanceKinds, WrongBodyLengthsAreRefused) {
  // Each decoder is tried one byte below and one byte above its exact size. The size picks the
  // decoder, which relies on the three sizes being different.
  for (std::size_t size : {kProposalKeyBodySize, kProposalVoteBodySize, kActivationVoteBodySize}) {
    for (std::size_t n : {size - 1, size + 1}) {
      const Bytes body(n, 0);
      std::string error;
      if (size == kProposalKeyBodySize) error = proposal_key_from_bytes(body, 200).error();
      if (size == kProposalVoteBodySize) error = proposal_vote_from_bytes(body, 201).error();
      if (size == kActivationVoteBodySize) error = activation_vote_from_bytes(body, 202).error();
      EXPECT_EQ(error, "Invalid Byte Count") << n;
    }
  }
}

// A transaction the encoder accepts, used as the starting point of the cases below. The location
// is padded with spaces to its fixed width: 23 characters of text plus 77 spaces make 100.
ActivationVoteTransaction activation_vote() {
  ActivationVoteTransaction tx;
  tx.time = 5;
  tx.proposal_key = test::repeat_hex("01", 32);
  tx.development_hash = test::repeat_hex("02", 32);
  tx.development_location = "https://example.org/dev" + std::string(100 - 23, ' ');
  tx.address = address_text(3);
  tx.vote = 1;
  tx.txfee = 9;
  tx.signature = base::hex_lower(signature_bytes());
  return tx;
}

TEST(GovernanceKinds, ActivationVoteEncoderChecksInOrder) {
  struct Case {
    std::string what;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(ActivationVoteTransaction&);
    std::string error;
  };
  // Hex is decoded before its length is judged: 63 digits give a digit error, while 62 decode to
  // 31 bytes and give a byte count error. The first case also spoils the development hash, proving
  // that the proposal key is checked before it. The non-ASCII location swaps two characters for
  // two bytes, so its length stays 100 and only the character check can fail.
  const Case cases[] = {
      {"key 62 digits", [](ActivationVoteTransaction& t) { t.proposal_key.resize(62); t.development_hash = "x"; },
       "Invalid proposal key byte count"},
      {"key 63 digits", [](ActivationVoteTransaction& t) { t.proposal_key.resize(63); },
       "Invalid proposal key hex: Odd number of digits"},
      {"dev hash g", [](ActivationVoteTransaction& t) { t.development_hash[0] = 'g'; },
       "Invalid development document hash hex: Invalid character 'g' at position 0"},
      {"dev hash short", [](ActivationVoteTransaction& t) { t.development_hash.resize(60); },
       "Invalid development document hash byte count"},
      {"location 99", [](ActivationVoteTransaction& t) { t.development_location.resize(99); },
       "Development location must be exactly 100 ASCII bytes"},
      {"location non-ascii", [](ActivationVoteTransaction& t) { t.development_location.replace(0, 2, "\xC3\xA9"); },
       "Development location must be exactly 100 ASCII bytes"},
      {"vanity address", [](ActivationVoteTransaction& t) { t.address = "abcdefghijklmnopqrst.vekt"; },
       "Invalid activation voter short address"},
      {"signature short", [](ActivationVoteTransaction& t) { t.signature.resize(1330); },
       "Invalid activation vote signature byte count"},
      {"signature odd", [](ActivationVoteTransaction& t) { t.signature.resize(1331); },
       "Invalid activation vote signature hex: Odd number of digits"},
  };
  for (const auto& c : cases) {
    // A fresh transaction for each case keeps one case's damage from hiding the error of the next.
    ActivationVoteTransaction tx = activation_vote();
    c.change(tx);
    auto r = activation_vote_to_bytes(tx);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
  auto ok = activation_vote_to_bytes(activation_vote());
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->size(), 1 + kActivationVoteBodySize);
  auto back = activation_vote_from_bytes(base::ByteView(*ok).subspan(1), 202);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->development_location, activation_vote().development_location);
  // Equal hashes show that the decoded copy kept every field the hash covers, including the
  // location's trailing spaces.
  EXPECT_EQ(activation_vote_tx_hash(*back), activation_vote_tx_hash(activation_vote()));
}

TEST(GovernanceKinds, ActivationVoteLocationMustBeUtf8WhenDecoded) {
  Bytes framed = *activation_vote_to_bytes(activation_vote());
  // Type 1, time 4, proposal key 32 and development hash 32 put the location at index 69. The byte
  // 0xFF never occurs in valid UTF-8.
  framed[1 + 68] = 0xFF;  // first byte of the location
  EXPECT_EQ(activation_vote_from_bytes(base::ByteView(framed).subspan(1), 202).error(),
            "Development location is not valid UTF-8");
}

TEST(GovernanceKinds, LocationCanonicalForm) {
  // Blank text fails although its length is right, the third text is one byte short at 99, and the
  // last has 100 bytes but starts outside ASCII.
  EXPECT_FALSE(is_canonical_development_location(base::as_bytes(std::string(100, ' '))));
  EXPECT_TRUE(is_canonical_development_location(base::as_bytes("x" + std::string(99, ' '))));
  EXPECT_FALSE(is_canonical_development_location(base::as_bytes("x" + std::string(98, ' '))));
  EXPECT_FALSE(is_canonical_development_location(base::as_bytes("\x80" + std::string(99, ' '))));
  ActivationVoteTransaction blank = activation_vote();
  blank.development_location = std::string(100, ' ');
  EXPECT_TRUE(activation_vote_to_bytes(blank));  // the encoder accepts it; verification refuses it
}

TEST(GovernanceKinds, FieldFunctionsAndVoteKeys) {
  const std::string key = test::repeat_hex("AB", 32);
  const std::string dev = test::repeat_hex("cd", 32);
  auto vote_key = parse_proposal_vote_fields(key, address_text(1));
  auto activation_key = parse_activation_vote_fields(key, dev, address_text(1));
  ASSERT_TRUE(vote_key && activation_key);
  EXPECT_EQ(vote_key->size(), kProposalVoteKeySize);
  EXPECT_EQ(activation_key->size(), kActivationVoteKeySize);
  // Both vote keys begin with the 32 decoded bytes of the proposal key; in the proposal vote key
  // the voter's 22 address bytes follow directly.
  EXPECT_TRUE(std::equal(vote_key->begin(), vote_key->begin() + 32, activation_key->begin()));
  EXPECT_EQ(Bytes(vote_key->begin() + 32, vote_key->end()), address_bytes(1));
  // Either case of hex digits gives the same key.
  EXPECT_EQ(*parse_proposal_vote_fields(test::repeat_hex("ab", 32), address_text(1)), *vote_key);

  EXPECT_EQ(parse_proposal_vote_fields(key, "abcdefghijklmnopqrst.vekt").error(), "Proposal voter address is invalid.");
  EXPECT_EQ(parse_activation_vote_fields(key, dev, "x").error(), "Activation voter address is invalid.");
  // One digit cannot be decoded at all, whereas two digits decode to a single byte and fail on
  // length, so the two faults have separate texts.
  EXPECT_EQ(parse_proposal_key_hash("0", dev).error(), "Could not decode proposal key: Odd number of digits");
  EXPECT_EQ(parse_proposal_key_hash("00", dev).error(), "Proposal key must decode to exactly 32 bytes.");
  EXPECT_EQ(parse_proposal_key_hash(key, "zz").error(),
            "Could not decode development document hash: Invalid character 'z' at position 0");
  EXPECT_EQ(parse_proposal_key_hash(key, "00").error(), "Development document hash must decode to exactly 32 bytes.");

  std::string with_g = key;
  // The length stays at 64 digits, so only the bad digit can cause the refusal; the 62-digit text
  // below fails on length alone.
  with_g[10] = 'g';
  EXPECT_FALSE(is_hash32_hex(with_g));
  EXPECT_TRUE(is_hash32_hex(test::repeat_hex("EF", 32)));
  EXPECT_FALSE(is_hash32_hex(test::repeat_hex("ef", 31)));
}

TEST(GovernanceKinds, ProposalKeyEncoderTexts) {
  ProposalKeyTransaction tx;
  tx.proposal_hash = test::repeat_hex("11", 32);
  tx.address = address_text(2);
  tx.signature = base::hex_lower(signature_bytes());
  ASSERT_TRUE(proposal_key_to_bytes(tx));
  auto framed = *proposal_key_to_bytes(tx);
  // The body is one byte shorter than a proposal vote's, having no vote byte: 732 bytes plus the
  // type byte.
  EXPECT_EQ(framed.size(), 733u);
  ProposalKeyTransaction bad = tx;
  bad.proposal_hash = "1";
  EXPECT_EQ(proposal_key_to_bytes(bad).error(), "Invalid proposal document hash hex: Odd number of digits");
  bad.proposal_hash = "11";
  EXPECT_EQ(proposal_key_to_bytes(bad).error(), "Invalid proposal document hash byte count");
  // Restoring the valid transaction matters here, since the bad hash would otherwise be reported
  // before the address.
  bad = tx;
  bad.address = "nope";
  EXPECT_EQ(proposal_key_to_bytes(bad).error(), "Invalid proposal creator short address");
  bad = tx;
  bad.signature = "zz";
  EXPECT_EQ(proposal_key_to_bytes(bad).error(), "Invalid proposal key signature hex: Invalid character 'z' at position 0");
  // An address whose network byte is 0 forms no text address.
  framed[1 + 36 + 21] = 0;
  // Index 1 + 36 + 21 = 58 is the last of the 22 address bytes, which follow the type, time and
  // hash.
  EXPECT_EQ(proposal_key_from_bytes(base::ByteView(framed).subspan(1), 200).error(),
            "Invalid proposal creator address bytes");
}

}  // namespace
}  // namespace tarnwickfell::chain
