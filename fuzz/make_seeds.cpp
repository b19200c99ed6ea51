// Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/) from the project's own
// encoders: every transaction kind, blocks, headers, wallet files, key images, unlock frames, ...
// Usage: tw_fuzz_seeds CORPUS_DIR SETTINGS_INI
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <stb_image_write.h>

#include "base/base64.hpp"
#include "base/bytes.hpp"
#include "base/hex.hpp"
#include "base/json.hpp"
#include "chain/address.hpp"
#include "chain/block.hpp"
#include "chain/block_transaction.hpp"
#include "chain/key_image.hpp"
#include "chain/torrent.hpp"
#include "chain/wallet_file.hpp"
#include "chain/address.hpp"
#include "client/scripted_node.hpp"
#include "client/unlock_messages.hpp"
#include "mempool/records.hpp"
#include "protocol/frames.hpp"
#include "protocol/hello.hpp"
#include "peers/monitors.hpp"
#include "peers/reputation.hpp"
#include "protocol/registry_pages.hpp"
#include "rpc/server.hpp"
#include "store/block_undo_record.hpp"
#include "store/save_journal.hpp"
#include "store/undo_journal.hpp"

using namespace tarnwickfell;
namespace fs = std::filesystem;
namespace rec = mempool::testing;

namespace {

// Set once by main before the first seed() call. seed() resolves each target folder against it, so
// a seed written earlier would land relative to the working directory.
fs::path g_root;

// Creates the target's folder on demand and replaces a file of the same name, so a rerun refreshes
// the corpus in place. Within one run, two seeds with the same target and name leave only the
// later one. A failure ends the program with status 1.
void seed(std::string_view target, std::string_view name, base::ByteView bytes) {
  const fs::path dir = g_root / target;
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in an error state that write() does not clear, so this one
  // test also catches a file that could not be created.
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", (dir / name).c_str());
    std::exit(1);
  }
}
void seed(std::string_view target, std::string_view name, std::string_view text) {
  seed(target, name, base::as_bytes(text));
}

// Binary mode and stream iterators keep every byte, whitespace and zeros included. A file that
// cannot be opened gives an empty string and no error.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One record of every kind the dispatch knows.
std::vector<chain::BlockTransaction> every_kind() {
  chain::GenesisTransaction genesis;
  genesis.message = rec::padded("We are all Quenlor. In 15 years nothing changed.", 48);
  chain::RewardsTransaction rewards;
  rewards.timestamp = 1'700'000'000;
  rewards.value = 5'000'000'000;
  // The order matters: transactions_and_blocks takes the genesis, rewards and first transfer
  // records by index 0, 1 and 2. The unsigned values lie above the signed maximum of their width
  // up to 32 bits (200 > 127, 60'000 > 32'767), so reading them as signed would change them. The
  // signed values are all negative.
  return {genesis,
          rewards,
          rec::transfer(1),
          rec::create_token(2),
          rec::create_nft(3),
          rec::marketing(4),
          rec::swap(5),
          rec::loan_contract(6),
          rec::loan_payment(7, rec::hash_text(9)),
          rec::collateral_claim(8),
          rec::burn(9),
          rec::issue_token(10),
          rec::vanity(11),
          rec::storage_key(12),
          rec::storage_value<bool>(13, true),
          rec::storage_value<std::uint8_t>(14, 200),
          rec::storage_value<std::uint16_t>(15, 60'000),
          rec::storage_value<std::uint32_t>(16, 4'000'000'000u),
          rec::storage_value<std::uint64_t>(17, 1ull << 60),
          rec::storage_value<base::u128>(18, static_cast<base::u128>(1) << 100),
          rec::storage_value<std::string>(19, rec::padded("a stored text", chain::kStorageStringChunkSize)),
          rec::storage_value<std::int8_t>(20, -100),
          rec::storage_value<std::int16_t>(21, -30'000),
          rec::storage_value<std::int32_t>(22, -2'000'000'000),
          rec::storage_value<std::int64_t>(23, -(1ll << 60)),
          rec::storage_value<base::i128>(24, -(static_cast<base::i128>(1) << 100)),
          rec::delete_key(25),
          rec::proposal_key(26),
          rec::proposal_vote(27),
          rec::activation_vote(28)};
}

// Only the timestamp is the caller's choice; the other arguments are constants. A caller that
// needs other values changes the returned header, as the header-max seed does.
chain::VrfBlock header(std::uint32_t timestamp) {
  return chain::new_vrf_block(chain::new_unmined_block(rec::address(7), std::string(64, '0'), 5'000'000, timestamp, 3));
}

// Takes the transactions by value so that a caller's temporary list can be moved in. The proof is
// one repeated byte written as hex, so its text has twice kMinerProofSize characters.
chain::BlockRecord block(std::vector<chain::BlockTransaction> txs, std::uint32_t timestamp) {
  chain::BlockRecord b;
  b.header = header(timestamp);
  b.miner_proof = base::hex_lower(base::Bytes(chain::kMinerProofSize, 0x42));
  b.transactions = std::move(txs);
  return b;
}

// Puts a 4-byte little-endian length before the payload; the length does not count itself. A
// 5-byte payload becomes 05 00 00 00 and then the five bytes.
base::Bytes framed(std::string_view payload) {
  base::Bytes out;
  base::ByteWriter w(out);
  w.put_le(static_cast<std::uint32_t>(payload.size()));
  w.put_bytes(payload);
  return out;
}

// Unwraps a result or ends the program with status 1, printing `what` and the error text. The
// value is moved out of the by-value parameter, so large encodings are not copied again.
template <class T>
T must(std::expected<T, std::string> v, const char* what) {
  if (!v) {
    std::fprintf(stderr, "%s: %s\n", what, v.error().c_str());
    std::exit(1);
  }
  return std::move(*v);
}

// A result without a value needs its own overload, because the template's return line has nothing
// to move for void. Being a plain function, it wins over the template when both match.
void must(std::expected<void, std::string> v, const char* what) {
  if (!v) {
    std::fprintf(stderr, "%s: %s\n", what, v.error().c_str());
    std::exit(1);
  }
}

void transactions_and_blocks() {
  const auto kinds = every_kind();
  std::vector<chain::BlockTransaction> user;
  for (const auto& tx : kinds) {
    const base::Bytes bytes = must(chain::encode_transaction(tx), "encode transaction");
    // The first encoded byte names the file, so records that share that byte would overwrite one
    // another.
    seed("transaction", "kind-" + std::to_string(bytes[0]), bytes);
    // Records whose first byte is 0 or 1 get a seed of their own but stay out of the combined
    // block below.
    if (bytes[0] > 1) user.push_back(tx);
  }
  seed("block_file", "empty", must(chain::block_to_bytes(block({}, 1'700'000'000)), "empty block"));
  seed("block_file", "rewards-transfer",
       must(chain::block_to_bytes(block({kinds[1], kinds[2]}, 1'700'000'100)), "small block"));
  seed("block_file", "genesis", must(chain::block_to_bytes(block({kinds[0]}, 1'700'000'000)), "genesis block"));
  // Every kind in one block: a few tens of kilobytes.
  seed("block_file", "every-kind", must(chain::block_to_bytes(block(user, 1'700'000'200)), "every-kind block"));
  seed("block_header", "header", must(chain::block_header_to_bytes(header(1'700'000'000)), "header"));
  // Values at the top of their ranges: the timestamp is above the signed 32-bit maximum of
  // 2'147'483'647, and the difficulty and the vrf have all of their 64 and 128 bits set.
  auto big = header(4'000'000'000u);
  big.unmined_block.next_block_difficulty = ~0ull;
  big.unmined_block.nonce = 255;
  big.vrf = ~static_cast<base::u128>(0);
  seed("block_header", "header-max", must(chain::block_header_to_bytes(big), "header"));
}

// Writes a w x h picture of one colour as PNG through stb, as the key image writer does.
base::Bytes solid_png(int w, int h, chain::Rgb colour) {
  // Three bytes per pixel. The cast comes first so that the whole product is computed in size_t; a
  // 2 x 2 picture needs 12 bytes, which the loop fills by cycling through the three colour
  // components.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = colour[i % 3];
  base::Bytes out;
  // stb takes a plain function pointer, so the lambda captures nothing and reaches the output
  // through the context argument. Appending keeps the result right whether the data arrives in one
  // piece or several.
  auto append = [](void* context, void* data, int size) {
    auto* bytes = static_cast<base::Bytes*>(context);
    bytes->insert(bytes->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
  };
  // The last argument is the row stride in bytes; w * 3 means rows follow each other without
  // padding. stb returns 0 on failure.
  if (!stbi_write_png_to_func(append, &out, w, h, 3, pixels.data(), w * 3)) {
    std::fprintf(stderr, "stb could not write a PNG\n");
    std::exit(1);
  }
  return out;
}

void wallets_and_images() {
  // A real wallet's key image is a picture of half a megabyte: the wallet seeds carry a short
  // stand-in for it (the key image targets have pictures of their own).
  const chain::CreatedWallet created = chain::create_wallet("seed wallet key");
  // A copy, so the picture and the vanity address can be replaced while the created wallet stays
  // as it was. The two wallet_file seeds differ only in the vanity address.
  chain::SavedWallet wallet = created.wallet;
  wallet.private_key = base::base64_encode(solid_png(2, 2, chain::kKeyImageColourTable[0]));
  const std::string file = chain::serialize_saved_wallet(wallet);
  seed("wallet_file", "wallet", file);
  wallet.vanity_address = "seedname";
  seed("wallet_file", "wallet-vanity", chain::serialize_saved_wallet(wallet));
  seed("json", "wallet", file);

  // The shortest key text gives the smallest real key image (about 130 kB).
  const std::string short_text = chain::encrypt_key_text("", "k");
  auto image = chain::key_text_to_image(short_text);
  if (!image) {
    std::fprintf(stderr, "no key image for a short key text\n");
    std::exit(1);
  }
  // The picture target encodes its input as Base64 itself, so this seed has to be the decoded
  // picture file. The key_image_text seeds below stay in Base64, because that target passes its
  // input on as text.
  seed("key_image_png", "short-key.png", must(base::base64_decode(*image), "key image"));
  // One colour throughout, but with kKeyImageSide pixels on each side; the tiny picture differs
  // from it in its dimensions as well as its colour.
  const base::Bytes solid = solid_png(static_cast<int>(chain::kKeyImageSide), static_cast<int>(chain::kKeyImageSide),
                                      chain::kKeyImageColourTable[1]);
  const base::Bytes tiny = solid_png(3, 2, chain::kKeyImageColourTable[2]);
  seed("key_image_png", "solid.png", solid);
  seed("key_image_png", "tiny.png", tiny);
  seed("key_image_text", "solid", base::base64_encode(solid));
  seed("key_image_text", "tiny", base::base64_encode(tiny));
  // These two are key texts, not pictures, and serve the target's second call, which decrypts the
  // input directly. Neither was encrypted with the key the target uses, so both take the wrong-key
  // path.
  seed("key_image_text", "key-text", short_text);
  seed("key_image_text", "key-text-long", chain::encrypt_key_text(std::string(100, 'a'), "seed wallet key"));
}

void texts() {
  // Each request encoding is copied into a std::string through c_str() while the temporary that
  // owns it is still alive. Such a copy ends at the first zero byte, which suits text messages
  // only.
  const std::string messages[] = {
      client::encode_unlock_request({client::UnlockRequest::Kind::Ping, {}}).c_str(),
      client::encode_unlock_request({client::UnlockRequest::Kind::Status, {}}).c_str(),
      client::encode_unlock_request({client::UnlockRequest::Kind::SubmitKey, base::SecretString("a wallet key")}).c_str(),
      client::encode_unlock_response(client::UnlockResponse::pong()),
      client::encode_unlock_response(client::UnlockResponse::status(client::UnlockServiceState::Unlocked)),
      client::encode_unlock_response(client::UnlockResponse::key_accepted()),
      client::encode_unlock_response(client::UnlockResponse::error("Decryption of image failed.")),
  };
  int n = 0;
  for (const auto& m : messages) {
    // Each message is stored twice, framed for the unlock reader and bare for the JSON reader. The
    // shared counter keeps the numbers matched: frame-2 and unlock-2 both hold the SubmitKey
    // request.
    seed("unlock_messages", "frame-" + std::to_string(n), framed(m));
    seed("json", "unlock-" + std::to_string(n), m);
    ++n;
  }

  base::json::Object doc;
  doc.set("txtype", 2);
  // Numbers wider than 64 bits: 2^128 - 1 here and -2^126 on the next line. A reader that goes
  // through a 64-bit integer or a double could not return them unchanged.
  doc.set("value", static_cast<base::u128>(~static_cast<base::u128>(0)));
  doc.set("negative", static_cast<base::i128>(-(static_cast<base::i128>(1) << 126)));
  doc.set("ratio", 2.5e-7);
  // Mixes null, a boolean, a string with a non-ASCII letter and a newline to escape, a large
  // double and negative zero, whose sign is easily lost in writing.
  doc.set("list", base::json::Array{nullptr, true, "t\u00e9xt\n", 1e16, -0.0});
  seed("json", "numbers-compact", base::json::to_compact(doc));
  seed("json", "numbers-pretty", base::json::to_pretty(doc));

  // Includes both ends of the byte range and 0x7F and 0x80, the two sides of the signed-byte
  // boundary.
  const base::Bytes some = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF, 0x42};
  seed("hex", "bytes", base::hex_lower(some));
  // 32 bytes give 64 digits, the one length at which the hex target expects the fixed-size decode
  // to succeed.
  seed("hex", "hash", base::hex_lower(base::Bytes(32, 0xAB)));
  seed("base64", "bytes", base::base64_encode(some));
  // One byte encodes as "AQ==" and the two bytes of the next seed as "AQI=", so both padding
  // lengths are present.
  seed("base64", "one", base::base64_encode(base::Bytes{0x01}));
  seed("base64", "two", base::base64_encode(base::Bytes{0x01, 0x02}));

  seed("maker_answer", "decimal", "23.4");
  seed("maker_answer", "exponent", "2.5E-4");
  // With eight decimals this is 2^63 - 1 in the smallest unit: 9223372036854775807 / 10^8. One
  // more unit would overflow a signed 64-bit amount.
  seed("maker_answer", "largest", "92233720368.54775807");
  seed("maker_answer", "ticker", " US Dc ");
  seed("maker_answer", "accepted", "  successful_broadcast: true\n");

  // Holds UTF-8 sequences of one to four bytes, with spaces at both ends. The last letters are
  // awkward for case mapping: U+0130 grows when lowercased, and U+00DF becomes two letters when
  // uppercased.
  seed("utf8", "mixed", "  caf\u00e9 \u2028 \U0001F600 \u00c4\u00df\u0130  ");
  seed("utf8", "ascii", "plain text");

  // Identifier forms the content identifier tests accept.
  const char* cids[] = {"QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG",
                        "bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi",
                        "f0155122012cf4ecaf6aea8d2668d45a020ea45c5e7db8698c2222ee3c97d8ecd258ff22e",
                        "zb2rhXuhskfejwAthGtP73t6j5VoEtPjsNgwaea3hKowzwoLh",
                        "k2cwue94a4vwlu6pqr79knzviyedr7i1w8t8qidwt0b42wxz6eh62ofi",
                        "mAVUSIBLPTsr2rqjSZo1FoCDqRcXn24aYwiIu48l9js0lj/Iu",
                        "UAVUSIBLPTsr2rqjSZo1FoCDqRcXn24aYwiIu48l9js0lj_Iu",
                        "cafkreiasz5hmv5vovdjgndkfuaqourof47nynggceixohsl5r3gsld7sfy======"};
  // The message loop left n at 7, so without this reset the identifiers would start at cid-7. The
  // numbers follow the array order; an entry inserted in the middle renames those after it.
  n = 0;
  for (const char* c : cids) seed("content_id", "cid-" + std::to_string(n++), c);

  // Balance inputs: account text, coin text, file bytes (FuzzedDataProvider's "\\" ends a string).
  const base::Bytes balance = store::encode_u64(123'456'789);
  // Built from an iterator range and not from a pointer, so zero bytes in the encoded balance do
  // not cut it short.
  const std::string content(balance.begin(), balance.end());
  // In source "\\x" is a backslash and an x. The backslash followed by anything but another
  // backslash ends the string, and both characters are consumed, so the next field starts right
  // after the x.
  seed("balance_file", "plain", rec::address(3) + "\\x" + "VEKT           " + "\\x" + content);
  seed("balance_file", "nft", rec::address(4) + "\\x" + "art_12" + "\\x" + content + "trailing");
  // Only two bytes of file content, where the seed above has a complete balance with extra bytes
  // behind it.
  seed("balance_file", "collateral", "collateral_" + rec::hash_text(5) + "\\x" + "TOKA" + "\\x" + "\x01\x02");
  seed("undo_journal", "supply", balance);
}

// Replies the wallet tools read (vanity lookup, registration) and the wallet or key-image file
// content they take a key image text from.
void wallet_tool_replies() {
  // Only the eight-byte PNG signature, with no picture after it: enough to look like the start of
  // an image in the wallet, key and data URL forms below.
  const std::string image = base::base64_encode(base::Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
  const std::pair<const char*, std::string> inputs[] = {
      {"vanity", "alice.vekt"},
      {"vanity-padded", "               alice.vekt\n"},
      {"vanity-error", "error: Failed to lookup vanity address: not found"},
      {"registered", "1"},
      {"refused", "0"},
      {"image-text", image + "\n"},
      {"image-data-url", "data:image/png;base64," + image},
      {"wallet-json", "{\n  \"short_address\": null,\n  \"private_key\": \"" + image + "\"\n}"},
      {"privkey-json", "{\"privkey\": \"" + image + "\"}"},
  };
  for (const auto& [name, input] : inputs) seed("wallet_tool_replies", name, input);
}

void save_journal() {
  // The process id in the name keeps two runs at the same time from sharing, and deleting, one
  // work folder.
  const fs::path work = fs::temp_directory_path() / ("tw-seeds-" + std::to_string(::getpid()));
  fs::create_directories(work / "balances" / "acct" / "vekt");
  const fs::path bal = work / "balances" / "acct" / "vekt" / "wallet.bal";
  {
    // The explicit length is needed because the literal contains zero bytes; without it the string
    // would stop after 0x05. The temporary stream closes at the end of the statement, so the file
    // is complete before the journal records it.
    std::ofstream(bal, std::ios::binary) << std::string("\x05\0\0\0\0\0\0\0", 8);
  }
  const fs::path file = work / "save.journal";
  store::SaveIntent intent{.height = 12, .sequence = 40, .block_file = work / "blocks/12.vekt",
                           .torrent_folder = work / "torrents/12"};
  auto journal = must(store::SaveJournal::begin(file, intent), "journal");
  // Read before any record is added, so this seed holds just what begin() wrote.
  seed("save_journal", "intent", read_text(file));
  must(journal.record_balance_file(bal), "balance record");
  // This file is never created, so the journal also gets a record for a balance file that does not
  // exist yet.
  must(journal.record_balance_file(work / "balances" / "other" / "vekt" / "wallet.bal"), "missing balance record");
  must(journal.record_row_marks({{"transactions", 7}, {"swaps", -1}}), "row marks");
  must(journal.record_signature_marks({rec::signature(1).substr(0, 40), "short"}), "signature marks");
  // The full text is taken into memory before finish() and before the work folder is removed, so
  // the two seeds below do not depend on what finish() does to the file.
  const std::string full = read_text(file);
  seed("save_journal", "full", full);
  // Dropping the last three bytes imitates a write that was interrupted inside the final record.
  seed("save_journal", "torn", full.substr(0, full.size() - 3));
  must(journal.finish(), "finish");
  fs::remove_all(work);
}

// The wire's fixed layouts as a miner sends them.
void wire_layouts() {
  protocol::PeerHello hello;
  // The signature and the public key are filler bytes, but their lengths are exact: the layout is
  // fixed, and the target accepts a hello of kPeerHelloSize bytes only.
  hello.signature.assign(protocol::kHelloSignatureSize, 0x5A);
  hello.public_key.assign(protocol::kHelloPublicKeySize, 0x09);
  hello.clock = 1'700'000'000;
  // An IPv4 address in its IPv6-mapped form: ten zero bytes, FF FF, then 198.18.0.1.
  hello.ip = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 198, 18, 0, 1};
  hello.port = 9001;
  seed("hello", "peer_hello", must(protocol::encode_peer_hello(hello), "hello"));
  const protocol::PeerHelloAnswer answer{protocol::kMinerVerdict, hello.signature, hello.public_key};
  seed("hello", "answer", must(protocol::encode_hello_answer(answer), "hello answer"));
  // The payload is complete, so the target gets past the header and rebuilds the whole frame from
  // the id and the six payload bytes.
  seed("hello", "reply", protocol::encode_reply_frame({1, 2, 3}, base::as_bytes(std::string_view("height"))));
}

// An undo record in the stored layout: a balance entry, a tree entry with its previous value, a
// group, and the finalized reward with its own journal.
void block_undo_record() {
  base::Bytes hand;
  base::ByteWriter w(hand);
  // Writes a string as a 4-byte length and its characters, the shape framed() produces, but into
  // the record being built.
  const auto str = [&](std::string_view t) {
    w.put_le(static_cast<std::uint32_t>(t.size()));
    w.put_bytes(t);
  };
  // The writer takes the width of each field from the argument's type, hence the explicit types: a
  // bare 1 would be an int and would shift everything after it.
  w.put_le(std::uint8_t{1});
  // Matches the three entries that follow, which begin with the bytes 1, 2 and 4. An entry added
  // or removed here has to change this number too.
  w.put_le(std::uint32_t{3});
  w.put_le(std::uint8_t{1});
  str("303132333435363738393a3b3c3d3e3f40414243");
  str("vekt");
  w.put_le(std::uint64_t{5'000'000});
  w.put_le(std::uint8_t{1});
  w.put_le(std::uint8_t{2});
  str("txid");
  str("key");
  w.put_le(std::uint8_t{1});
  str("previous");
  w.put_le(std::uint8_t{4});
  w.put_le(std::uint32_t{1});
  w.put_le(std::uint8_t{7});
  w.put_le(std::uint8_t{1});
  str("303132333435363738393a3b3c3d3e3f40414243");
  w.put_bytes(base::Bytes(32, 0xAB));
  w.put_le(std::uint64_t{100});
  w.put_le(std::uint32_t{12});
  w.put_le(std::uint32_t{0});
  w.put_le(std::uint32_t{0});
  // The handwritten bytes are decoded first and the seed is encoded from the result. A mistake in
  // the layout above thus stops the run instead of leaving a seed the reader rejects at once.
  const auto record = must(store::decode_block_undo_record(hand), "undo record");
  seed("block_undo_record", "record", store::encode_block_undo_record(record));
  seed("block_undo_record", "empty", store::encode_block_undo_record(store::BlockUndoRecord{}));
}

// The peer network's stored records and the texts peers send.
void peer_records() {
  seed("peer_records", "score", peers::encode_score_record({.score = 12, .time = 1'700'000'000}));
  seed("peer_records", "ban_permanent", peers::encode_ban_record({}));
  // Expires 3'600 seconds after the base time of 1'700'000'000 that the other records use; the
  // permanent ban above leaves the field at its default.
  seed("peer_records", "ban_timed", peers::encode_ban_record({.expires = 1'700'003'600}));
  seed("peer_records", "flood", rpc::encode_flood_counter({1'700'000'000, 3, 1'699'999'990, 40}));
  seed("peer_records", "address_v4", std::string_view("198.18.0.1:9001"));
  // The brackets separate the colons of the address from the one before the port.
  seed("peer_records", "address_v6", std::string_view("[2001:db8::1]:9001"));
  seed("peer_records", "reply", protocol::encode_reply_frame({0, 0, 0}, base::as_bytes(std::string_view("Node is syncing"))));
}

// The network map's records: a node record with a sponsor and one with three monitor addresses,
// a monitor remove, a refusal naming a sponsor.
void network_records() {
  // Builds a 22-byte raw address, 20 equal bytes, the dot and the network byte, and returns its
  // text form. Different values of n give different addresses.
  auto address = [](std::uint8_t n) {
    base::Bytes raw(20, n);
    raw.push_back(chain::kAddressDot);
    raw.push_back(chain::kTestNetworkByte);
    return *chain::format_short_address(raw);
  };
  peers::NodeRecord r{"198.18.0.7", address(2), std::string(1332, 'a'), {}, 1'700'000'000'000, 0, 0, 9001, 12};
  seed("network_records", "node", *peers::encode_node_record(address(1), r, false));
  auto with_monitors = *peers::encode_node_record(address(3), r, false);
  // The record is patched after encoding: this byte becomes 3, and the resize appends 66 bytes,
  // which is three raw addresses of 22 bytes. The offset is tied to the record layout and has to
  // follow any change to it.
  with_monitors[749] = 3;
  with_monitors.resize(peers::kNodeRecordSize + 66, 0x11);
  seed("network_records", "node_monitors", with_monitors);
  peers::MonitorRecord m{address(1), address(2), "198.18.0.7", std::string(1332, 'b'), 1'700'000'000'000, 42, 2};
  seed("network_records", "monitor", *peers::encode_monitor_record(m));
  seed("network_records", "sponsor", std::string_view("Error: refused; sponsor=\"198.51.100.4:7000\"; later"));
}

// The torrent commands' request bodies, each behind the byte that picks its command (6, 7, 12,
// 34, 41, 42 in that order): the record requests carry `record` at height 17.
void torrent_requests(base::ByteView record) {
  for (const auto& [pick, name] : {std::pair{std::uint8_t{0}, "validate"}, std::pair{std::uint8_t{3}, "announce"}}) {
    // The braces make a one-byte buffer holding `pick`; parentheses would make a buffer of `pick`
    // zero bytes.
    base::Bytes b{pick};
    base::ByteWriter w(b);
    // The length covers the 4-byte height as well as the record, so a 200-byte record is announced
    // as 204.
    w.put_le(static_cast<std::uint32_t>(record.size() + 4));
    w.put_le(std::uint32_t{17});
    w.put_bytes(record);
    seed("torrent_requests", name, b);
  }
  base::Bytes piece{1};
  base::ByteWriter pw(piece);
  pw.put_le(std::uint32_t{17});
  pw.put_u8(2);
  pw.put_bytes(base::Bytes(16, 0xAB));
  seed("torrent_requests", "piece", piece);
  for (const auto& [pick, name] : {std::pair{std::uint8_t{2}, "record"}, std::pair{std::uint8_t{5}, "block_hash"}}) {
    base::Bytes b{pick};
    // The writer is a temporary, but it appends to b, so the height stays after the writer is
    // gone.
    base::ByteWriter(b).put_le(std::uint32_t{17});
    seed("torrent_requests", name, b);
  }
  // This request has no body: the byte that picks the command is the whole input.
  seed("torrent_requests", "candidates", base::Bytes{4});
}

// Torrent records of both layouts: a two-piece block with a parent hash, a three-piece one
// without, and the 111-byte record of an empty block.
void torrent_records() {
  const std::string miner = base::hex_lower(base::Bytes(20, 0xC1)) + ".vekt";
  for (std::size_t size : {std::size_t{999}, std::size_t{2'500}}) {
    base::Bytes block(size);
    // A fixed pattern, 3, 10, 17 and so on modulo 256, so the block bytes are the same on every
    // run. As 7 is odd, all 256 byte values occur before the pattern repeats.
    for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // The parent hash decides the layout: with one the record is seeded as current, with an empty
    // string as legacy.
    const std::string previous = size == 999 ? std::string(64, 'a') : std::string();
    const auto record = must(chain::build_torrent(block, miner, std::string(64, 'b'), previous, 4'000, 1'700'000'000),
                             "torrent record");
    seed("torrent_record", size == 999 ? "current-2" : "legacy-3", chain::torrent_to_bytes(record));
    // Called for one record only, because torrent_requests uses fixed names and a second call
    // would overwrite the first one's seeds.
    if (size == 999) torrent_requests(chain::torrent_to_bytes(record));
  }
  // Filled in by hand, without build_torrent: no pieces are added, and the info hash is the digest
  // of empty input.
  chain::Torrent empty;
  empty.info.piece_length = 2'000'000;
  empty.info.block_hash = std::string(64, 'c');
  empty.info.info_hash = chain::piece_digest({});
  empty.mined_by = miner;
  seed("torrent_record", "legacy-empty", chain::torrent_to_bytes(empty));
  seed("staged_torrent_name", "current", std::string_view("17.00aa11bb22cc33dd44ee55ff66aa77bb.torrent"));
  seed("staged_torrent_name", "legacy", std::string_view("17.torrent-3"));
  seed("staged_torrent_name", "temporary", std::string_view("17.x.torrent.tmp-1-2-3"));
}

// Wallet registry replies: one record of a wallet-rule key, the same after another wallet's
// record with trailing bytes, and the record of a key that is not the address's.
void registry_replies() {
  // Joins the raw address of `owner` to the public key of `key`. With the same pair twice the two
  // halves belong together; with different pairs the address does not follow from the key, which
  // gives the forged seed.
  const auto record = [](const chain::KeyPair& owner, const chain::KeyPair& key) {
    const auto address = *chain::short_address_from_public_key(owner.public_key);
    base::Bytes r(address.begin(), address.end());
    r.insert(r.end(), key.public_key.begin(), key.public_key.end());
    return r;
  };
  const auto& a = client::test::rule_key(0);
  const auto& b = client::test::rule_key(1);
  seed("registry_reply", "one", record(a, a));
  base::Bytes two = record(a, a);
  const base::Bytes other = record(b, b);
  // The other wallet's record goes in front, so a reader looking for the first wallet has to step
  // over it. The three bytes added next are too few for another record.
  two.insert(two.begin(), other.begin(), other.end());
  two.insert(two.end(), {1, 2, 3});
  seed("registry_reply", "two-trailing", two);
  seed("registry_reply", "forged", record(a, b));
  // The node's side: two wallets' entries, and the same two the other way round (one of
  // the two is in ascending order).
  base::Bytes ordered = record(a, a), swapped = record(b, b);
  ordered.insert(ordered.end(), swapped.begin(), swapped.end());
  // swapped.size() is evaluated before the insert, while it is still the length of one record. The
  // range is therefore the first record of `ordered`, and the result is the same two entries in
  // reverse.
  swapped.insert(swapped.end(), ordered.begin(), ordered.begin() + static_cast<long>(swapped.size()));
  seed("registry_sync_reply", "two", ordered);
  seed("registry_sync_reply", "two-swapped", swapped);
  // The paged exchange: a request for the whole registry with a page of the two entries
  // in order, the same page out of order, and a request of one entry answered with more.
  const auto page_seed = [](const protocol::registry::RegistryPageRequest& request, std::uint8_t more, const base::Bytes& entries) {
    // Lays out the request, one byte for the `more` flag and then the entries.
    base::Bytes out = protocol::registry::encode_page_request(request);
    out.push_back(more);
    out.insert(out.end(), entries.begin(), entries.end());
    return out;
  };
  const protocol::registry::RegistryPageRequest whole{{}, static_cast<std::uint16_t>(protocol::registry::kRegistryCells - 1), 1024};
  const protocol::registry::RegistryPageRequest one{protocol::registry::cell_first_address(0), 0, 1};
  // Which key has the lower address is not known here, so the first 22 bytes of each list, the
  // address of its first entry, are compared. The result picks the ascending list for the ordered
  // page and the other one for the out-of-order page.
  const bool a_first = std::lexicographical_compare(ordered.begin(), ordered.begin() + 22, swapped.begin(),
                                                    swapped.begin() + 22);
  seed("registry_page_reply", "two", page_seed(whole, 0, a_first ? ordered : swapped));
  seed("registry_page_reply", "two-out-of-order", page_seed(whole, 0, a_first ? swapped : ordered));
  seed("registry_page_reply", "one-with-more", page_seed(one, 1, record(a, a)));
  protocol::registry::RegistryDigests digests{};
  // Unsigned multiplication wraps modulo 2^64. The factor is odd, so each index gives a different
  // digest; the first is 0.
  for (std::size_t b = 0; b < digests.size(); ++b) digests[b] = b * 0x9E3779B97F4A7C15ULL;
  seed("registry_digests", "counting", protocol::registry::encode_registry_digests(digests));
  seed("registry_digests", "empty-registry", protocol::registry::encode_registry_digests({}));
  protocol::registry::CellDigests cells{};
  for (std::size_t c = 0; c < cells.size(); ++c) cells[c] = c + 1;
  seed("registry_digests", "cells", protocol::registry::encode_cell_digests(cells));
}

// Sync's replies: governance records of every type, a candidates reply of two entries, a
// snapshot value.
void sync_replies() {
  base::Bytes governance{0};
  // resize() fills only the bytes it adds, so each type byte keeps its value in front of its
  // filler. The records take 61, 197 and 169 bytes including that byte, 427 in all.
  governance.resize(61, 0x11);
  governance.push_back(1);
  governance.resize(61 + 197, 0x22);
  governance.push_back(2);
  governance.resize(61 + 197 + 169, 0x33);
  seed("sync_replies", "governance", governance);
  // Little-endian fields: the count 2, then entry 5 with a length of 3 and the bytes AA BB CC,
  // then entry 6 with a length of 0 and nothing after it.
  base::Bytes candidates{2, 0, 0, 0, 5, 0, 0, 0, 3, 0, 0, 0, 0xAA, 0xBB, 0xCC, 6, 0, 0, 0, 0, 0, 0, 0};
  seed("sync_replies", "candidates", candidates);
  seed("sync_replies", "snapshot", std::string_view("9:abcd"));
}

}  // namespace

// Returns 2 on wrong usage and 0 when all seeds are written; a failure inside a builder exits with
// 1 and leaves the seeds written so far. The builders below pass nothing to each other and need
// only g_root.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR SETTINGS_INI\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  const std::string settings = read_text(argv[2]);
  seed("ini", "settings.ini", settings);
  seed("settings", "settings.ini", settings);
  // The added text starts with a newline so that the section header begins its own line even if
  // the settings file does not end with one. One peer has a port and the other has none.
  seed("settings", "settings-peers.ini",
       settings + "\n[Piggyback]\nPIGGYBACK_1 = 198.18.0.2:9001\nPIGGYBACK_2 = 198.51.100.7\n");
  transactions_and_blocks();
  wallets_and_images();
  texts();
  save_journal();
  wire_layouts();
  block_undo_record();
  peer_records();
  network_records();
  torrent_records();
  sync_replies();
  wallet_tool_replies();
  registry_replies();
  return 0;
}
