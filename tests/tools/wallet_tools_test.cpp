// The wallet programs as child processes on a terminal of their own: a new
// wallet, its key image as a picture, both restores, the key-image reader,
// message signing, and registration and vanity names from a real request
// server with the peer network wired in; the refusals that keep existing
// files intact, and the usage texts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "chain/crypto/skein.hpp"
#include "client/scripted_node.hpp"
#include "client/governance_maker.hpp"
#include "client/key_image_file.hpp"
#include "client/tool_wallet.hpp"
#include "client/transaction_file.hpp"
#include "client/wallet_restore.hpp"
#include "chain/key_file_bounds.hpp"
#include "config/settings_bound.hpp"
#include "rpc/peer_node_fixture.hpp"
#include "store/vanity_mapping.hpp"
#include "support/temp_dir.hpp"
#include "tools/tool_process.hpp"

namespace tarnwickfell::tools::testing {
namespace {

// Before gtest or any node starts a thread.
const bool g_in_namespace = enter_test_namespace();

// Encrypts the shared wallet and is the default key of the fixture's helpers. The refusal cases
// use "wrong key" and the rebuilt wallet "another key", so neither may ever be given this text.
constexpr const char* kKey = "wallet tools key";
// Asked by picture_unseal and both restores. with_key waits for this wording, so a changed prompt
// in one of those tools shows up as a failed answer in many tests at once.
constexpr std::string_view kKeyPrompt = "Please enter your encryption key: ";
// purse_forge has its own longer prompt, which is why with_key cannot drive that tool and the
// tests answer it by hand.
constexpr std::string_view kNewKeyPrompt =
    "Please enter your wallet encryption key, if you do not have a wallet yet, enter a new encryption key here: ";

// One wallet for the runs that only need one (key generation is the slow part).
const std::filesystem::path& shared_wallet() {
  // Declared before `path` because the initializer below puts the wallet in this directory. Both
  // are function statics: they are built on the first call and live until the program ends, so the
  // tests that share the wallet must leave it unchanged.
  static test::TempDir dir;
  static const std::filesystem::path path = [] {
    auto p = dir.path() / "shared.wallet";
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and this lambda
    // has to return the path.
    EXPECT_TRUE(client::create_tool_wallet(kKey, p));
    return p;
  }();
  return path;
}

// Reads a wallet file without decrypting it, so the private_key member is still the encrypted key
// image in Base64. A file that does not parse records a failure naming the path and yields an
// empty wallet, so the caller's comparisons go on instead of dereferencing nothing.
chain::SavedWallet saved(const std::filesystem::path& path) {
  auto wallet = chain::deserialize_saved_wallet(test::read_file(path));
  EXPECT_TRUE(wallet) << path;
  return wallet.value_or(chain::SavedWallet{});
}

// The stream is a temporary: it is flushed and closed at the end of the statement, so a tool
// started on the next line sees the whole text. An existing file is replaced.
void write_text(const std::filesystem::path& path, std::string_view text) { std::ofstream(path) << text; }

// The node's request server and its wallet registry, on kServerIp:7000.
using RealNode = rpc::testing::Node;
// Used by start_node, and again by the restore test that switches the settings between this node
// and addresses where nothing answers.
const std::string kNodeEndpoint = std::string(kServerIp) + ":7000";

// State shared by the tests: a fresh directory, a settings file in it and the node that file
// names. Tools learn of the node through env(), which reads `settings` at every call, so a test
// redirects the next tool by assigning a new settings path. gtest builds a new fixture for each
// test, so nothing but shared_wallet() carries over.
class WalletTools : public ::testing::Test {
 protected:
  // The tools' one node is a listener that only counts connections; a test
  // that needs answers starts a real node and points the settings at it.
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no tool is started when the
    // namespace that holds the test addresses could not be entered.
    ASSERT_TRUE(g_in_namespace) << "no network namespace for the tools";
    // Four scripts that do nothing with their peer. What counts is accepted(): tests that expect a
    // refusal before any network use check that it is still 0.
    probe = std::make_unique<client::test::ScriptedNode>(
        std::vector<client::test::Script>(4, [](client::test::Peer&) {}), kScriptedIp);
    settings = test::write_tool_settings(dir.path(), probe->endpoint()).string();
  }
  // Must run before the tools that need answers are started: it replaces `settings`, and a tool
  // already running was given the earlier path. The probe keeps listening but the new settings no
  // longer name it, so its count says nothing about later runs.
  void start_node() {
    node = std::make_unique<RealNode>(kServerIp, verify::testing::shared_key(1), store::NodeMode::Normal);
    settings = test::write_tool_settings(dir.path(), kNodeEndpoint).string();
  }
  // HOME is the test directory, so a "~" in a dialogue or an argument resolves to files the test
  // can see and never to the real home folder.
  std::map<std::string, std::string> env() const { return {{"SETTINGS_PATH", settings}, {"HOME", dir.path()}}; }

  // A tool that asks for a wallet path and key (and nothing else), answered.
  ToolRun with_wallet(const std::string& tool, const std::vector<std::string>& args, const std::string& path,
                      const std::string& key = kKey) {
    // The order is part of the check: path first, then key. Both questions have to come even when
    // the path is wrong, because each answer is expected to succeed before finish() collects the
    // status and the output.
    TerminalTool t(tool, args, env());
    EXPECT_TRUE(t.answer("Please enter the path to your wallet file: ", path)) << t.tty().output();
    EXPECT_TRUE(t.answer("What is your wallet decryption key? ", key)) << t.tty().output();
    return t.finish();
  }
  // A tool with its paths on the command line that asks only the encryption key.
  ToolRun with_key(const std::string& tool, const std::vector<std::string>& args, const std::string& key = kKey) {
    // The tool gets its paths in `args`, so the key prompt is its single question. It is expected
    // for refused input too; a tool that gave up before asking would fail here.
    TerminalTool t(tool, args, env());
    EXPECT_TRUE(t.answer(kKeyPrompt, key)) << t.tty().output();
    return t.finish();
  }
  // The private key text that picture_unseal prints for `file`.
  std::string unsealed(const std::filesystem::path& file, const std::string& key = kKey) {
    // Drives picture_unseal on a terminal, where the tool's "\n" arrives as "\r\n"; the run
    // without a terminal in the environment test sees a plain "\n".
    const ToolRun r = with_key("picture_unseal", {file.string()}, key);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The key is the last line, so it lies between the last two line ends. For "P\r\nab\r\n" the
    // last one is at 5 and the one before at 1, giving substr(3, 2), which is "ab". The search for
    // the first stops at end - 1 so that it cannot find the same line end again.
    const auto end = r.out.rfind("\r\n");
    const auto start = r.out.rfind("\r\n", end - 1);
    // Output with fewer than two line ends gives an empty string, which then differs from the real
    // key in the caller's comparison.
    return end == std::string::npos || start == std::string::npos ? "" : r.out.substr(start + 2, end - start - 2);
  }

  // Declared first and so destroyed last: the node and the probe are gone before the directory
  // with the settings and wallets is removed.
  test::TempDir dir;
  // Stays up for the whole test, also after start_node has pointed the settings elsewhere.
  std::unique_ptr<client::test::ScriptedNode> probe;
  // Null until start_node is called; tests that touch the registry through it have to call that
  // first.
  std::unique_ptr<RealNode> node;
  // Path of the settings file for the next tool, not its content.
  std::string settings;
};

// One wallet goes through the whole chain: made by purse_forge, written as a picture, read back as
// key text, then rebuilt once from the picture and once from the key text. Every step is compared
// with `original` or with the private key loaded from the new file, so a failure early on would
// make the later checks meaningless; hence the many fatal assertions.
TEST_F(WalletTools, NewWalletPictureAndBothRestoresGiveTheSameKeys) {
  start_node();
  // A new wallet, asked for on the console.
  TerminalTool forge("purse_forge", {}, env());
  // Blanks around the folder and after the file name must be cut off: the wallet is looked for
  // below at exactly dir / "new.json".
  ASSERT_TRUE(forge.answer("Please enter the path to your wallet file: ", " " + dir.path().string() + " "));
  ASSERT_TRUE(forge.answer("Please enter wallet filename: ", "new.json "));
  // A key of blanks counts as empty. The tool has to say so and ask again in the same run, not
  // end, so the second answer below goes to the same process.
  ASSERT_TRUE(forge.answer(kNewKeyPrompt, "   "));
  ASSERT_TRUE(forge.tty().wait_for("Wallet key cannot be empty. Please try again."));
  ASSERT_TRUE(forge.answer(kNewKeyPrompt, kKey));
  const ToolRun made = forge.finish();
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  const auto wallet_file = dir / "new.json";
  // The reference for the rest of the test. Its private_key is encrypted, so it can be compared
  // with the picture bytes but not with what picture_unseal prints.
  const chain::SavedWallet original = saved(wallet_file);
  EXPECT_NE(made.out.find("Short Address: " + original.short_address + "\r\nPublic Key: " + original.public_key + "\r\n"),
            std::string::npos) << made.out;
  // The vanity name appears in the restored wallets further down, so it has to be shown here that
  // it did not come from the original file.
  EXPECT_EQ(original.vanity_address, std::nullopt);
  struct stat st {};
  ASSERT_EQ(::stat(wallet_file.c_str(), &st), 0);
  // The mask drops the file type bits; what is left must be read and write for the owner and
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto loaded = client::load_saved_wallet(kKey, wallet_file);
  ASSERT_TRUE(loaded);
  // Copied by pointer and length, so the comparison does not depend on a terminating zero. This
  // clear text is the measure for the unsealed outputs below.
  const std::string private_key(loaded->private_key.data(), loaded->private_key.size());

  // The key image as a picture: exactly the bytes the wallet holds.
  const auto picture = dir / "key.PNG";
  // The three-argument form: input file, output folder, file name. Run without a terminal, since
  // picture_seal asks for no key, so the message ends in "\n" alone.
  ToolRun r = run_tool("picture_seal", {wallet_file.string(), dir.path().string(), "key.PNG"}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Private key image written to " + picture.string() + "\n");
  // The wallet keeps the image as Base64 and the picture file holds the decoded bytes, so decoding
  // one must give the other with nothing added or re-encoded.
  EXPECT_EQ(test::read_file(picture), base::as_chars(*base::base64_decode(original.private_key)));
  ASSERT_EQ(::stat(picture.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the encrypted private key, private like the wallet file

  // The key text: what loading decrypts, from the wallet file and from the Base64 text alone.
  EXPECT_EQ(unsealed(wallet_file), private_key);
  // A line break and blanks before the text and a line end after it: the unsealing tool has to
  // trim both sides before it decodes.
  write_text(dir / "key.b64", "\n  " + original.private_key + "\n");
  EXPECT_EQ(unsealed(dir / "key.b64"), private_key);

  // Restored from the picture: the picture is stored as it is; the vanity
  // name the node holds for the registered wallet is taken.
  const auto address = *chain::parse_short_address(original.short_address);
  // Both records are written straight into the running node, so this test does not depend on
  // purse_enroll. They must be there before the restores run, because the name in the rebuilt
  // wallet is looked up at that moment.
  ASSERT_TRUE(node->wallets.record_registry_mapping(base::ByteView(address), *base::hex_decode(original.public_key)));
  ASSERT_EQ(store::restore_vanity_mapping(node->server.chain.db, original.short_address, "alicewonderlandvekta.vekt"),
            store::VanityOutcome::Done);
  r = with_key("purse_restore_picture", {picture.string(), (dir / "from_picture.json").string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Wallet written to " + (dir / "from_picture.json").string() + "\r\n"), std::string::npos);
  const chain::SavedWallet from_picture = saved(dir / "from_picture.json");
  // Whole wallets are compared: since the encrypted private_key is equal too, the picture's bytes
  // were stored unchanged and not encrypted anew.
  EXPECT_EQ(from_picture, (chain::SavedWallet{original.short_address, "alicewonderlandvekta.vekt", original.public_key,
                                              original.private_key}));

  // Restored from the private key (upper case, around blanks), under another key, in the dialogue.
  std::string upper = private_key;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char can hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  write_text(dir / "private.txt", "  " + upper + "\n");
  TerminalTool restore("purse_restore", {}, env());
  ASSERT_TRUE(restore.answer("Please enter the path to the file containing your wallet private key: ",
                             (dir / "private.txt").string()));
  // "~" stands for HOME, which env() sets to the test directory, so the rebuilt file is expected
  // at dir / "from_key.json".
  ASSERT_TRUE(restore.answer("Please enter the directory path where the rebuilt wallet JSON should be written: ", "~"));
  ASSERT_TRUE(restore.answer("Please enter the filename for the rebuilt wallet JSON: ", " from_key.json "));
  // This key encrypts the rebuilt wallet; nothing is decrypted with it, since the input file holds
  // the private key in clear text. Any non-empty key would do, and a different one shows that the
  // old key plays no part.
  ASSERT_TRUE(restore.answer(kKeyPrompt, "another key"));
  r = restore.finish();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const chain::SavedWallet from_key = saved(dir / "from_key.json");
  // Only the address, the public key and the name can be compared with the original here. The key
  // image was made under another key, so it is checked by decrypting it below.
  EXPECT_EQ(from_key.short_address, original.short_address);
  EXPECT_EQ(from_key.public_key, original.public_key);
  EXPECT_EQ(from_key.vanity_address, "alicewonderlandvekta.vekt");
  const auto reloaded = client::load_saved_wallet("another key", dir / "from_key.json");
  ASSERT_TRUE(reloaded) << reloaded.error();
  // The key image holds the private-key text as it came, letter case included.
  EXPECT_EQ(std::string_view(reloaded->private_key.data(), reloaded->private_key.size()), upper);
  EXPECT_EQ(unsealed(dir / "from_key.json", "another key"), upper);
}

// Each case names an output that already exists and must end with status 1, the expected text and
// the old content untouched. The inputs are valid, so the existing file is the one reason left for
// a refusal.
TEST_F(WalletTools, NoToolReplacesAnExistingFile) {
  const std::string wallet = shared_wallet().string();
  // Read before the first tool runs: the shared wallet is itself an output path in two cases, and
  // other tests depend on it staying as it was.
  const std::string before = test::read_file(shared_wallet());
  // A real private key for purse_restore, so that its cases fail on the output path and not on the
  // key text.
  const std::string private_key = unsealed(shared_wallet());
  write_text(dir / "private.txt", private_key);
  write_text(dir / "other.json", "not a wallet");
  const std::string other = (dir / "other.json").string();

  struct Case {
    std::string tool;
    std::vector<std::string> args;
    // The restores ask for the key before they refuse. purse_forge asks too, but with its own
    // prompt, so it has false here and is answered in the loop.
    bool asks_key;
    std::string err;
  };
  // purse_restore is run with a full output path and with folder plus file name: both forms have
  // to arrive at the same file and the same message.
  const std::vector<Case> cases = {
      {"purse_restore_picture", {wallet, wallet}, true, "Error: Wallet already exists at the specified path: " + wallet},
      {"purse_restore", {(dir / "private.txt").string(), other}, true,
       "Error: Wallet already exists at the specified path: " + other},
      {"purse_restore", {(dir / "private.txt").string(), dir.path().string(), "other.json"}, true,
       "Error: Wallet already exists at the specified path: " + other},
      // The wallet's own key image as the picture's path: refused, the wallet stays.
      {"picture_seal", {wallet, wallet}, false, "Failed to write PNG file: a file already exists at " + wallet},
      {"purse_forge", {dir.path().string(), "other.json"}, false,
       "Error: Wallet already exists at the specified path: " + other},
  };
  for (const auto& c : cases) {
    ToolRun r;
    if (c.asks_key) {
      r = with_key(c.tool, c.args);
    } else {
      TerminalTool t(c.tool, c.args, env());
      // picture_seal asks nothing, so its run goes straight to finish(); answering a prompt that
      // does not come would fail.
      if (c.tool == "purse_forge") {
        EXPECT_TRUE(t.answer(kNewKeyPrompt, kKey));
      }
      r = t.finish();
    }
    EXPECT_EQ(r.status, 1) << c.tool << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.tool << "\n" << r.err;
    // No success line may appear, not even beside the error.
    EXPECT_EQ(r.out.find("written to"), std::string::npos) << c.tool;
  }
  EXPECT_EQ(test::read_file(shared_wallet()), before);
  EXPECT_EQ(test::read_file(dir / "other.json"), "not a wallet");
  // The settings name the probe in this test, so a lookup for a vanity name before the refusal
  // would have raised the count.
  EXPECT_EQ(probe->accepted(), 0);  // refused before any node was asked
  // No temporary file was left beside them.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }
}

// Failures at different stages: unreadable key text, wrong length, missing input, wrong key, no
// image in the file, and an output that cannot be written. After each one the output must be
// absent.
TEST_F(WalletTools, RestoresThatCannotRebuildTheKeyWriteNothing) {
  const std::string picture = (dir / "key.png").string();
  // A good picture made from the shared wallet, so the cases that use it fail for the key or the
  // output path and not for the picture.
  ASSERT_EQ(run_tool("picture_seal", {shared_wallet().string(), picture}, env()).status, 0);
  // Three hex digits: each is valid by itself, but an odd count cannot form whole bytes, hence the
  // invalid hex message.
  write_text(dir / "abc.txt", "abc");
  // Four hex digits decode to 2 bytes, so this passes the hex check and is refused by the length
  // check, whose text says "got 2 bytes".
  write_text(dir / "short.txt", "00ff");
  // One name serves all the cases because none may create it. If one did, the check after that run
  // would report it, and later cases would then fail on the existing file instead.
  const std::string out = (dir / "out.json").string();
  // Every one is a user's failure: its text and status 1, never a panic line.
  struct Case {
    std::string tool;
    std::vector<std::string> args;
    std::string key;
    std::string out, err;
  };
  // The expected text may be split: a wrong key prints one line on the terminal and another on
  // standard error, while the invalid key texts are reported on the terminal.
  const std::vector<Case> cases = {
      {"purse_restore", {(dir / "abc.txt").string(), out}, kKey, "Error: Invalid hex string for private key", ""},
      {"purse_restore", {(dir / "short.txt").string(), out}, kKey,
       "Error: Invalid FN-DSA signing key length. Expected 1281 bytes, got 2 bytes.", ""},
      {"purse_restore", {(dir / "none.txt").string(), out}, kKey, "",
       "Failed to read private key file: No such file or directory\n"},
      {"purse_restore_picture", {picture, out}, "wrong key", "Decryption Failed", "Decryption of private key failed.\n"},
      {"purse_restore_picture", {(dir / "abc.txt").string(), out}, kKey, "",
       "Failed to decode the image and extract text.\n"},
      {"purse_restore_picture", {(dir / "none.png").string(), out}, kKey, "", "Failed to read PNG file: "},
      {"purse_restore_picture", {picture, (dir / "no folder" / "out.json").string()}, kKey, "",
       "Failed to write rebuilt wallet file: "},
      {"purse_restore_picture", {picture, dir.path().string()}, kKey, "",
       "Error: The wallet file path is a folder (give a folder and a file name): " + dir.path().string() + "\n"},
  };
  for (const auto& c : cases) {
    const ToolRun r = with_key(c.tool, c.args, c.key);
    EXPECT_EQ(r.status, 1) << c.tool << " " << c.args[0] << "\n" << r.out << r.err;
    EXPECT_EQ(r.err.find("panicked"), std::string::npos) << c.tool << " " << c.args[0] << "\n" << r.err;
    // An empty expectation matches any output, since an empty string is found at position 0. A
    // case with an empty `out` or `err` therefore leaves that stream unchecked.
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.tool << " " << c.args[0] << "\n" << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.tool << " " << c.args[0] << "\n" << r.err;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.tool << " " << c.args[0];
  }
  // The restore must not create the missing parent folder on its way to failing.
  EXPECT_FALSE(std::filesystem::exists(dir / "no folder"));
}

// The names of another network and replies that are no name are the reply
// decoder's cases (tests/client/wallet_tool_parts_test.cpp).
TEST_F(WalletTools, RestoreWithoutAUsableNodeWritesNoVanityName) {
  // Needed by the last two cases; the first two replace the settings with endpoints where this
  // node is not reached.
  start_node();
  const std::string picture = (dir / "key.png").string();
  ASSERT_EQ(run_tool("picture_seal", {shared_wallet().string(), picture}, env()).status, 0);
  const auto address = saved(shared_wallet()).short_address;
  // Writes the shared wallet's address and public key into the node's registry and gives no vanity
  // name. It is a lambda so that the loop can do this at the moment the case needs it.
  const auto registered = [&] {
    const auto bytes = *chain::parse_short_address(address);
    return node->wallets.record_registry_mapping(base::ByteView(bytes),
                                                 *base::hex_decode(saved(shared_wallet()).public_key));
  };
  struct Case {
    std::string name, piggyback;
    bool registered;  // the wallet is in the node's registry (without a vanity name)
  };
  // The order matters: the last case puts the wallet into the node's registry, where it stays, so
  // the case of an address unknown to the node has to come before it.
  const std::vector<Case> cases = {
      {"loopback and private entries only", "127.0.0.1:7000", false},
      {"no node there", "198.18.0.9:9001", false},
      {"an address the node does not know", kNodeEndpoint, false},
      {"a registered wallet without a vanity name", kNodeEndpoint, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    if (c.registered) {
      ASSERT_TRUE(registered());
    }
    // Takes effect through env() inside with_key, so it has to come before the tool is started.
    settings = test::write_tool_settings(dir.path(), c.piggyback).string();
    // A new name for every case, since a restore refuses an output that exists.
    const std::string out = (dir / ("out" + std::to_string(i) + ".json")).string();
    const ToolRun r = with_key("purse_restore_picture", {picture, out});
    // Failing to learn a name is no failure of the restore: the wallet is written and the status
    // is 0, with the vanity address left out.
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.out << r.err;
    EXPECT_EQ(saved(out).vanity_address, std::nullopt) << c.name;
    EXPECT_EQ(saved(out).short_address, address) << c.name;
  }
}

// Signs each message twice through the tool and checks both signatures as a node would, with the
// public key stored in the wallet.
TEST_F(WalletTools, NoteSealSignaturesVerifyWithTheNodesRule) {
  const chain::SavedWallet wallet = saved(shared_wallet());
  // The empty message is still an argument and must be signed, unlike a call with no argument,
  // which gets the usage text. The blanks have to survive untrimmed. Sixty-four letters "a" would
  // also be valid hex for 32 bytes, but must be hashed as text like the others.
  for (const std::string& message : std::vector<std::string>{"pay bob 5", "", "  two blanks  ", std::string(64, 'a')}) {
    std::vector<std::string> signatures;
    for (int run = 0; run < 2; ++run) {
      // The blanks around the wallet path are cut off by the tool, while those inside the message
      // argument are kept.
      const ToolRun r = with_wallet("note_seal", {message}, " " + shared_wallet().string() + " ");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(r.err, "");
      const std::string head = "message: " + message + ", signature: ";
      // Searched from the end, because the prompts stand earlier in the same terminal output.
      const auto at = r.out.rfind(head);
      ASSERT_NE(at, std::string::npos) << r.out;
      // A signature is 1332 hex digits, that is 666 bytes. The next check asks that nothing but
      // the line end follows, so a longer one would be noticed.
      const std::string signature = r.out.substr(at + head.size(), 1332);
      EXPECT_EQ(r.out.substr(at + head.size() + 1332), "\r\n");
      // The checking side: the signature over the 32 digest bytes, with the registered key.
      EXPECT_TRUE(chain::verify_signature_hex(chain::crypto::skein_hex(message), signature, wallet.public_key));
      EXPECT_FALSE(chain::verify_signature_hex(message + ".", signature, wallet.public_key));
      signatures.push_back(signature);
    }
    // Both entries exist here: the fatal assertions in the loop end the test before a run could go
    // without its signature.
    EXPECT_NE(signatures[0], signatures[1]);  // a fresh nonce every time
  }
}

// note_seal and purse_enroll are given a missing path, a wrong key or a folder. They must refuse
// with status 1, leave the missing file missing and sign or register nothing.
TEST_F(WalletTools, ToolsThatUseAWalletNeverMakeOne) {
  const std::string missing = (dir / "mistyped.wallet").string();
  const std::string before = test::read_file(shared_wallet());
  struct Case {
    std::string tool;
    std::vector<std::string> args;
    std::string path, key, out, err;
  };
  // The wrong key is reported twice, on the terminal and on standard error; the path problems come
  // on standard error alone, which is why `out` is empty there.
  const std::vector<Case> cases = {
      {"note_seal", {"hello"}, missing, kKey, "", "Wallet file not found: " + missing + "\n"},
      {"purse_enroll", {}, missing, kKey, "", "Wallet file not found: " + missing + "\n"},
      {"note_seal", {"hello"}, shared_wallet().string(), "wrong key", "Decryption Failed",
       "Wallet decryption failed: Decryption of private key failed.\n"},
      {"purse_enroll", {}, shared_wallet().string(), "wrong key", "Decryption Failed",
       "Wallet decryption failed: Decryption of private key failed.\n"},
      {"note_seal", {"hello"}, dir.path().string(), kKey, "", "Wallet decryption failed: Wallet path did not exist\n"},
  };
  for (const auto& c : cases) {
    const ToolRun r = with_wallet(c.tool, c.args, c.path, c.key);
    EXPECT_EQ(r.status, 1) << c.tool << "\n" << r.out << r.err;
    // Compared as a whole, with "\n": standard error does not pass through the terminal, so its
    // line ends are not turned into "\r\n".
    EXPECT_EQ(r.err, c.err) << c.tool;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.tool << "\n" << r.out;
    EXPECT_EQ(r.out.find("signature: "), std::string::npos) << c.tool;
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(test::read_file(shared_wallet()), before);
  // purse_enroll has to open the wallet before it connects, so a wallet that cannot be opened
  // costs no connection.
  EXPECT_EQ(probe->accepted(), 0);
}

// Three situations in turn: a node that accepts the wallet twice, a node where the address belongs
// to another key, and no node at all. The registry is read directly from the node, so the tool's
// own message is not the only evidence.
TEST_F(WalletTools, EnrollRegistersAndASecondRegistrationIsRegisteredAgain) {
  start_node();
  const chain::SavedWallet wallet = saved(shared_wallet());
  const auto address = *chain::parse_short_address(wallet.short_address);
  // Returns the public key, in lower-case hex, that a node holds for an address, or an empty
  // string when the address is not registered. It takes the node as a parameter because the test
  // uses it on two of them.
  const auto registered_key = [](RealNode& n, const std::string& short_address) -> std::string {
    const base::Bytes payload = n.wallets.registry_payload();
    // The payload is a row of entries of equal size. The condition tests the end of the entry, so
    // the subspan below stays inside the payload, and an empty payload skips the loop.
    for (std::size_t at = 0; at + peers::kRegistryEntrySize <= payload.size(); at += peers::kRegistryEntrySize) {
      const base::ByteView entry = base::ByteView(payload).subspan(at, peers::kRegistryEntrySize);
      // The first 22 bytes of an entry are the address and the rest is the public key. An address
      // that cannot be formatted becomes an empty string, which matches no real one.
      if (chain::format_short_address(entry.first(22)).value_or("") == short_address)
        return base::hex_lower(entry.subspan(22));
    }
    return "";
  };
  // The second run finds the wallet already registered with the same key; it must report success
  // again and leave the same entry.
  for (int run = 0; run < 2; ++run) {
    const ToolRun r = with_wallet("purse_enroll", {}, shared_wallet().string());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Wallet registered: " + wallet.short_address + "\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(registered_key(*node, wallet.short_address), wallet.public_key) << "run " << run;
  }

  // The address held by another key: the node refuses and keeps the first.
  auto claimed = std::make_unique<RealNode>(kScriptedIp, verify::testing::shared_key(2), store::NodeMode::Normal);
  // A valid public key that is not the wallet's, so the conflict is about ownership of the address
  // and not about a malformed entry.
  const auto other_key = client::test::rule_key(2).public_key;
  ASSERT_EQ(claimed->wallets.record_registry_mapping(base::ByteView(address), other_key),
            peers::RegistryRecordOutcome::recorded);
  settings = test::write_tool_settings(dir.path(), std::string(kScriptedIp) + ":7000").string();
  ToolRun r = with_wallet("purse_enroll", {}, shared_wallet().string());
  EXPECT_EQ(r.status, 1);
  // The refusal is printed on the terminal, whereas a failed connection below is reported on
  // standard error.
  EXPECT_NE(r.out.find("Wallet registration failed.\r\n"), std::string::npos) << r.out;
  EXPECT_EQ(registered_key(*claimed, wallet.short_address), base::hex_lower(other_key));

  // No node answers.
  settings = test::write_tool_settings(dir.path(), "198.18.0.9:9001").string();
  r = with_wallet("purse_enroll", {}, shared_wallet().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "failed to connect\n");
  EXPECT_EQ(r.out.find("Wallet registered"), std::string::npos);
}

// Covers the input forms that picture_seal accepts beside a wallet file, the texts it refuses, and
// the dialogues of both picture tools.
TEST_F(WalletTools, PictureSealAndUnsealReadWalletAndTextFiles) {
  const chain::SavedWallet wallet = saved(shared_wallet());
  // The expected picture for every accepted form: however the Base64 text is wrapped, the output
  // must be these bytes.
  const auto bytes = *base::base64_decode(wallet.private_key);
  struct Case {
    std::string name, content, err;  // err empty: the picture is written
  };
  // Symbol numbers are character codes and offsets count from the start of the Base64 part. A
  // blank after the data URL head is therefore symbol 32 at offset 0, and a line break after eight
  // characters is symbol 10 at offset 8. A line end after the text is trimmed and accepted. A null
  // private_key is not passed over in favour of privkey.
  const std::vector<Case> cases = {
      {"text with a line end", wallet.private_key + "\n", ""},
      {"data URL head", "data:image/png;base64," + wallet.private_key, ""},
      {"privkey member", "{\"privkey\": \"" + wallet.private_key + "\"}", ""},
      {"blank after the head", "data:image/png;base64, " + wallet.private_key,
       "Failed to decode image base64: Invalid symbol 32, offset 0.\n"},
      {"broken over lines", wallet.private_key.substr(0, 8) + "\n" + wallet.private_key.substr(8),
       "Failed to decode image base64: Invalid symbol 10, offset 8.\n"},
      {"null private_key beside privkey", "{\"private_key\": null, \"privkey\": \"" + wallet.private_key + "\"}",
       "Wallet JSON does not contain a \"private_key\" or \"privkey\" field\n"},
      {"blanks only", " \n\t\n", "Wallet/image file is empty\n"},
      {"not JSON", "{\"private_key\": ", "Failed to parse wallet JSON: "},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto input = dir / ("in" + std::to_string(i));
    const auto output = dir / ("out" + std::to_string(i) + ".png");
    write_text(input, c.content);
    const ToolRun r = run_tool("picture_seal", {input.string(), output.string()}, env());
    if (c.err.empty()) {
      EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
      EXPECT_EQ(test::read_file(output), base::as_chars(bytes)) << c.name;
    } else {
      EXPECT_EQ(r.status, 1) << c.name;
      // Compared by its beginning, since the JSON case gives only the fixed part of the message
      // and the parser's detail follows it.
      EXPECT_TRUE(r.err.starts_with(c.err)) << c.name << "\n" << r.err;
      EXPECT_FALSE(std::filesystem::exists(output)) << c.name;
    }
  }
  // A picture file is no text: both tools refuse it.
  const auto png = dir / "key.png";
  // Made from the wallet so that the file holds real key image bytes; they are not valid UTF-8,
  // which is what both refusals below name.
  ASSERT_EQ(run_tool("picture_seal", {shared_wallet().string(), png.string()}, env()).status, 0);
  ToolRun r = run_tool("picture_seal", {png.string(), (dir / "again.png").string()}, env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Failed to read wallet/image file: stream did not contain valid UTF-8\n");
  r = with_key("picture_unseal", {png.string()});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Failed to read Base64 string file: stream did not contain valid UTF-8"), std::string::npos);
  // The home folder stands for "~/".
  std::filesystem::copy_file(shared_wallet(), dir / "home.wallet");
  // The path reaches the tool with its "~" intact, as std::filesystem does not expand it; the tool
  // has to resolve it through HOME.
  EXPECT_EQ(unsealed("~/home.wallet"), unsealed(shared_wallet()));

  // The dialogues: picture_seal's three questions (a blank file name ends the
  // run), picture_unseal's path question.
  for (const std::string name : {"  ", " dialogue.png "}) {
    TerminalTool seal("picture_seal", {}, env());
    ASSERT_TRUE(seal.answer("Please enter the path to the wallet/image file: ", " ~/home.wallet "));
    ASSERT_TRUE(seal.answer("Please enter the directory path where the PNG should be written: ", "~"));
    ASSERT_TRUE(seal.answer("Please enter the filename for the PNG: ", name));
    r = seal.finish();
    if (name == "  ") {
      // Status 2, as for a wrong command line, and not the 1 used for files that cannot be read or
      // written.
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, "Filename cannot be empty\n");
    } else {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_NE(r.out.find("Private key image written to " + (dir / "dialogue.png").string() + "\r\n"), std::string::npos)
          << r.out;
      EXPECT_EQ(test::read_file(dir / "dialogue.png"), base::as_chars(bytes));
    }
  }
  TerminalTool unseal("picture_unseal", {}, env());
  ASSERT_TRUE(unseal.answer("Please enter the path to the file containing the wallet/image data: ", " ~/home.wallet "));
  ASSERT_TRUE(unseal.answer(kKeyPrompt, kKey));
  r = unseal.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  // The dialogue must give the same key text as the run with the path on the command line.
  EXPECT_NE(r.out.find(unsealed(shared_wallet()) + "\r\n"), std::string::npos);
}

// Argument counts that fit no form of the tool: usage text, status 2, and nothing else on either
// stream. Calls without arguments are listed for note_seal alone, because for purse_forge, the
// restores and picture_seal they start the dialogue.
TEST_F(WalletTools, WrongCommandLinesPrintTheUsageOnly) {
  const std::string restore_picture =
      "Usage: ./purse_restore_picture <base64_or_png_file_path> <output_wallet_file>\n"
      "   or: ./purse_restore_picture <base64_or_png_file_path> <output_wallet_dir> <output_wallet_filename>\n";
  const std::string restore =
      "Usage: ./purse_restore <private_key_file> <output_wallet_file>\n"
      "   or: ./purse_restore <private_key_file> <output_wallet_dir> <output_wallet_filename>\n";
  const std::string seal =
      "Usage: ./picture_seal <wallet_or_image_file> <output_png_path>\n"
      "   or: ./picture_seal <wallet_or_image_file> <output_png_dir> <output_png_filename>\n";
  struct Case {
    std::string tool;
    std::vector<std::string> args;
    std::string out, err;
  };
  // picture_seal prints its usage on standard error and the other tools on standard output.
  // purse_enroll takes no argument, so even one that looks like an option gets the usage.
  const std::vector<Case> cases = {
      {"purse_forge", {"a"}, "Usage: ./purse_forge <wallet_path> <wallet_filename>\n", ""},
      {"purse_forge", {"a", "b", "c"}, "Usage: ./purse_forge <wallet_path> <wallet_filename>\n", ""},
      {"note_seal", {}, "Usage: ./note_seal \"<message to sign>\"\n", ""},
      {"note_seal", {"a", "b"}, "Usage: ./note_seal \"<message to sign>\"\n", ""},
      {"purse_enroll", {"--config"}, "Usage: ./purse_enroll\n", ""},
      {"purse_restore_picture", {"a"}, restore_picture, ""},
      {"purse_restore_picture", {"a", "b", "c", "d"}, restore_picture, ""},
      {"purse_restore", {"a"}, restore, ""},
      {"picture_seal", {"a"}, "", seal},
      {"picture_seal", {"a", "b", "c", "d"}, "", seal},
  };
  for (const auto& c : cases) {
    const ToolRun r = run_tool(c.tool, c.args, env());
    EXPECT_EQ(r.status, 2) << c.tool;
    // Both streams are compared whole, so a prompt or an extra message before the usage would
    // fail.
    EXPECT_EQ(r.out, c.out) << c.tool;
    EXPECT_EQ(r.err, c.err) << c.tool;
  }
  // Counts the directory's entries up to the default end iterator. The single one is the settings
  // file from SetUp, so no tool wrote a file, not even under a name like "a".
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // nothing but the settings
}

// The wallet tools run as a scheduler runs them: no terminal, the key in
// TARNWICKFELL_WALLET_KEY (and the wallet in TARNWICKFELL_WALLET_PATH where a
// wallet is opened). Without the key each ends with the hidden prompt's text
// and a hint naming the variable, status 2, and writes nothing.
TEST_F(WalletTools, EveryToolThatAsksForAKeyTakesItFromTheEnvironment) {
  // purse_enroll needs a node that answers; without one it would end with status 1 even with the
  // key given.
  start_node();
  const std::string wallet = shared_wallet().string();
  const chain::SavedWallet stored = saved(shared_wallet());
  // Taken through the terminal helper, then compared with what picture_unseal prints without a
  // terminal.
  const std::string private_key = unsealed(shared_wallet());
  write_text(dir / "private.txt", private_key + "\n");
  const std::string picture = (dir / "key.png").string();
  ASSERT_EQ(run_tool("picture_seal", {wallet, picture}, env()).status, 0);
  struct Case {
    std::string tool;
    std::vector<std::string> args;
    std::string out;                   // within standard output
    // Empty for the tools that write no file, and the loop skips the file checks for them.
    std::string written{};             // a file the run writes
  };
  const std::vector<Case> cases = {
      {"note_seal", {"unattended"}, "message: unattended, signature: "},
      {"purse_enroll", {}, "Wallet registered: " + stored.short_address + "\n"},
      {"picture_unseal", {wallet}, private_key + "\n"},
      {"purse_restore_picture", {picture, (dir / "from_picture.json").string()}, "Wallet written to ",
       (dir / "from_picture.json").string()},
      {"purse_restore", {(dir / "private.txt").string(), (dir / "from_key.json").string()}, "Wallet written to ",
       (dir / "from_key.json").string()},
      {"purse_forge", {dir.path().string(), "forged.json"}, "Short Address: ", (dir / "forged.json").string()},
  };
  for (const auto& c : cases) {
    // The run without the key comes first on purpose. It must leave `written` absent, both as a
    // check and because the second run would refuse an existing output.
    auto keyless = env();
    // The wallet path is set in both runs, so the key is the one thing missing in the first and
    // the refusal cannot be about the path.
    keyless["TARNWICKFELL_WALLET_PATH"] = wallet;
    const ToolRun refused = run_tool(c.tool, c.args, keyless);
    EXPECT_EQ(refused.status, 2) << c.tool << "\nout: " << refused.out << "\nerr: " << refused.err;
    EXPECT_NE(refused.err.find("Failed to read hidden input: "), std::string::npos) << c.tool << "\n" << refused.err;
    EXPECT_NE(refused.err.find("give the key in TARNWICKFELL_WALLET_KEY"), std::string::npos) << c.tool;
    EXPECT_EQ(refused.err.find("panicked"), std::string::npos) << c.tool << "\n" << refused.err;
    if (!c.written.empty()) {
      EXPECT_FALSE(std::filesystem::exists(c.written)) << c.tool;
    }

    // A copy of the same environment with the key added, so the two runs differ in that variable
    // alone.
    auto with_key_env = keyless;
    with_key_env["TARNWICKFELL_WALLET_KEY"] = kKey;
    const ToolRun r = run_tool(c.tool, c.args, with_key_env);
    EXPECT_EQ(r.status, 0) << c.tool << "\nout: " << r.out << "\nerr: " << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.tool << "\n" << r.out;
    if (!c.written.empty()) {
      // Loading decrypts the new file with kKey, which shows that the key from the environment was
      // the one used.
      EXPECT_TRUE(client::load_saved_wallet(kKey, c.written)) << c.tool;
    }
  }
}

// A file named by the user is read only when it is a regular file within the
// size its kind can have; anything else is refused unread, with a text that
// names the file (and the limit), status 1, and nothing is written.
TEST_F(WalletTools, FilesBeyondWhatTheirKindCanBeAreRefusedUnread) {
  // Makes a file that only looks large. It has to be created first, since resize_file works on an
  // existing file.
  const auto sparse = [&](const std::string& name, std::size_t size) {
    const auto path = dir / name;
    write_text(path, "");
    std::filesystem::resize_file(path, size);  // a hole: no disk space is used
    return path.string();
  };
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // no writer: an open that waited would hang the run
  const std::string folder = (dir / "folder").string();
  std::filesystem::create_directory(folder);
  const std::string out = (dir / "out.json").string();
  // Builds the refusal for size. With a limit of 10 and the kind "k", path "x" gives "x is larger
  // than 10 bytes, the most a k can be".
  const auto over = [](const std::string& path, const base::FileBound& bound) {
    return path + " is larger than " + std::to_string(bound.max_bytes) + " bytes, the most a " +
           std::string(bound.kind) + " can be";
  };
  // Builds the refusal for what is no regular file: "x is a FIFO, not a k". `what` brings its own
  // article.
  const auto not_a = [](const std::string& path, std::string_view what, const base::FileBound& bound) {
    return path + " is " + std::string(what) + ", not a " + std::string(bound.kind);
  };
  const auto& text_bound = client::kKeyImageTextBound;
  const auto& png_bound = client::kKeyImagePictureBound;
  const auto& key_bound = client::kPrivateKeyFileBound;
  // One byte over the limit is the smallest size that must be refused. The limits come from the
  // tools' own constants, so a changed limit needs no change here.
  const std::string big_text = sparse("big.b64", text_bound.max_bytes + 1);
  const std::string big_png = sparse("big.png", png_bound.max_bytes + 1);
  const std::string big_key = sparse("big.key", key_bound.max_bytes + 1);
  // The name decides the limit: purse_restore_picture is expected to treat names ending in .png as
  // pictures, and "big.b64" and the folder as key image text. This FIFO carries the ending to
  // reach the picture rule.
  const std::string fifo_png = (dir / "fifo.png").string();
  ASSERT_EQ(::mkfifo(fifo_png.c_str(), 0600), 0);
  struct Case {
    std::string tool;
    std::vector<std::string> args;
    std::string err;  // within standard error
  };
  const std::vector<Case> cases = {
      {"picture_seal", {big_text, (dir / "a.png").string()}, over(big_text, text_bound)},
      {"picture_seal", {fifo, (dir / "a.png").string()}, not_a(fifo, "a FIFO", text_bound)},
      {"picture_seal", {"/dev/zero", (dir / "a.png").string()}, not_a("/dev/zero", "a device", text_bound)},
      {"picture_seal", {folder, (dir / "a.png").string()}, not_a(folder, "a folder", text_bound)},
      {"picture_unseal", {big_text}, over(big_text, text_bound)},
      {"picture_unseal", {"/dev/zero"}, not_a("/dev/zero", "a device", text_bound)},
      {"purse_restore_picture", {big_png, out}, over(big_png, png_bound)},
      {"purse_restore_picture", {fifo_png, out}, not_a(fifo_png, "a FIFO", png_bound)},
      {"purse_restore_picture", {big_text, out}, over(big_text, text_bound)},
      {"purse_restore_picture", {folder, out}, not_a(folder, "a folder", text_bound)},
      {"purse_restore", {big_key, out}, over(big_key, key_bound)},
      {"purse_restore", {fifo, out}, not_a(fifo, "a FIFO", key_bound)},
      {"purse_restore", {"/dev/zero", out}, not_a("/dev/zero", "a device", key_bound)},
  };
  for (const auto& c : cases) {
    auto run_env = env();
    // With the key in the environment and no terminal, a tool that asks for it goes on to the
    // file, and the refusal is about the file and not the prompt.
    run_env["TARNWICKFELL_WALLET_KEY"] = kKey;
    const ToolRun r = run_tool(c.tool, c.args, run_env);
    const std::string what = c.tool + " " + c.args[0];
    EXPECT_EQ(r.status, 1) << what << "\nout: " << r.out << "\nerr: " << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << what << "\nerr: " << r.err;
    EXPECT_EQ(r.err.find("panicked"), std::string::npos) << what;
    // Both output names are shared by the cases, since none may create them.
    EXPECT_FALSE(std::filesystem::exists(out)) << what;
    EXPECT_FALSE(std::filesystem::exists(dir / "a.png")) << what;
  }

  // The files of the makers, the broadcast and the lookups: a transaction or
  // offer file, a governance document, an address file.
  const auto& tx_bound = client::kTransactionFileBound;
  const auto& doc_bound = client::kGovernanceDocumentBound;
  // The limit is the wallet file's, but the message has to say "address file", so the bound is put
  // together here.
  const base::FileBound address_bound{"address file", chain::kWalletFileBound.max_bytes};
  const std::string big_tx = sparse("big.json", tx_bound.max_bytes + 1);
  const std::string big_doc = sparse("big.md", doc_bound.max_bytes + 1);
  const std::string big_address = sparse("big.address", address_bound.max_bytes + 1);
  // Unlike the cases above, these differ in status and stream: funds_peek_peer ends with 2, and
  // the two seal checks report on standard output.
  struct Other {
    std::string tool;
    std::vector<std::string> args;
    int status;
    std::string out, err;  // within standard output / error
  };
  const std::vector<Other> others = {
      {"entry_relay", {big_tx}, 1, "", "Error reading file: " + over(big_tx, tx_bound)},
      {"entry_relay", {fifo}, 1, "", "Error reading file: " + not_a(fifo, "a FIFO", tx_bound)},
      {"entry_relay", {"/dev/zero"}, 1, "", "Error reading file: " + not_a("/dev/zero", "a device", tx_bound)},
      {"trade_seal_check", {big_tx}, 1, "Error reading file: " + over(big_tx, tx_bound), ""},
      {"credit_seal_check", {fifo}, 1, "Error reading file: " + not_a(fifo, "a FIFO", tx_bound), ""},
      {"motion_maker", {big_doc, "1"}, 1, "", over(big_doc, doc_bound)},
      {"enable_ballot_maker", {std::string(64, 'a'), "/dev/zero", "https://example.org", "yes", "1"}, 1, "",
       not_a("/dev/zero", "a device", doc_bound)},
      {"funds_peek_peer", {big_address}, 2, "", "Failed to read address file: " + over(big_address, address_bound)},
      {"funds_peek_peer", {folder}, 2, "", "Failed to read address file: " + not_a(folder, "a folder", address_bound)},
  };
  for (const auto& o : others) {
    auto run_env = env();
    // Set for every tool in this table, so one that opens a wallet does not stop at a prompt
    // instead of reaching the refused file.
    run_env["TARNWICKFELL_WALLET_PATH"] = shared_wallet().string();
    run_env["TARNWICKFELL_WALLET_KEY"] = kKey;
    // The test directory is also handed to run_tool as its last argument, and the check below
    // looks there for a "transactions" folder that a maker would have left.
    const ToolRun r = run_tool(o.tool, o.args, run_env, {}, dir.path().string());
    const std::string what = o.tool + " " + o.args[0];
    EXPECT_EQ(r.status, o.status) << what << "\nout: " << r.out << "\nerr: " << r.err;
    EXPECT_NE(r.out.find(o.out), std::string::npos) << what << "\nout: " << r.out;
    EXPECT_NE(r.err.find(o.err), std::string::npos) << what << "\nerr: " << r.err;
    EXPECT_EQ(r.err.find("panicked"), std::string::npos) << what;
    EXPECT_FALSE(std::filesystem::exists(dir / "transactions")) << what;
  }

  // A wallet file (through the wallet variables) and a settings file: the same rule.
  const auto& wallet_bound = chain::kWalletFileBound;
  const std::string big_wallet = sparse("big.wallet", wallet_bound.max_bytes + 1);
  const std::string big_settings = sparse("big.ini", config::kSettingsFileBound.max_bytes + 1);
  const std::string wallet = shared_wallet().string();
  // `vars` replaces entries of the usual environment, so a case can name another wallet or another
  // settings file.
  struct Opened {
    std::string tool;
    std::map<std::string, std::string> vars;
    std::string err;
  };
  std::vector<Opened> opened;
  // One tool that signs and one that looks up a balance level: both open the wallet named in the
  // variable and must apply the same rule.
  for (const std::string tool : {"note_seal", "level_peek"}) {
    opened.push_back({tool, {{"TARNWICKFELL_WALLET_PATH", big_wallet}}, over(big_wallet, wallet_bound)});
    opened.push_back({tool, {{"TARNWICKFELL_WALLET_PATH", fifo}}, not_a(fifo, "a FIFO", wallet_bound)});
    opened.push_back({tool, {{"TARNWICKFELL_WALLET_PATH", "/dev/zero"}}, not_a("/dev/zero", "a device", wallet_bound)});
  }
  // The lookup's closing line names the settings' refusal.
  opened.push_back({"level_peek", {{"TARNWICKFELL_WALLET_PATH", wallet}, {"SETTINGS_PATH", big_settings}},
                    over(big_settings, config::kSettingsFileBound)});
  opened.push_back({"level_peek", {{"TARNWICKFELL_WALLET_PATH", wallet}, {"SETTINGS_PATH", "/dev/zero"}},
                    not_a("/dev/zero", "a device", config::kSettingsFileBound)});
  for (const auto& o : opened) {
    auto run_env = env();
    run_env["TARNWICKFELL_WALLET_KEY"] = kKey;
    // Assignment, not insertion: SETTINGS_PATH is already in the map from env() and has to be
    // overwritten.
    for (const auto& [k, v] : o.vars) run_env[k] = v;
    // note_seal needs exactly one message or it would print its usage with status 2; level_peek is
    // run without arguments.
    const auto args = o.tool == "note_seal" ? std::vector<std::string>{"m"} : std::vector<std::string>{};
    const ToolRun r = run_tool(o.tool, args, run_env);
    EXPECT_EQ(r.status, 1) << o.tool << " " << o.err << "\nout: " << r.out << "\nerr: " << r.err;
    EXPECT_NE(r.err.find(o.err), std::string::npos) << o.tool << "\nerr: " << r.err;
    EXPECT_EQ(r.err.find("panicked"), std::string::npos) << o.tool << "\nerr: " << r.err;
    EXPECT_EQ(r.out.find("signature: "), std::string::npos) << o.tool;
  }
}

}  // namespace
}  // namespace tarnwickfell::tools::testing
