// note_seal_check as a child process against scripted nodes that serve their
// wallet registry (command 39): valid and invalid signatures, the records of
// a reply, keys that do not belong to the address, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/hex.hpp"
#include "chain/address.hpp"
#include "chain/crypto/skein.hpp"
#include "chain/keys.hpp"
#include "client/scripted_node.hpp"
#include "support/pty_session.hpp"
#include "tools/tool_process.hpp"
#include "tools/lookup_fixture.hpp"

namespace tarnwickfell::tools::testing {
namespace {

using base::Bytes;
using client::test::answering;
using client::test::rule_key;

// Key 2 signs the messages and owns the address under test; key 3 plays the other wallet in the
// wrong-signer, wrong-record and forged-record cases.
const chain::KeyPair& signer() { return rule_key(2); }
const chain::KeyPair& someone_else() { return rule_key(3); }

// Derives the address from the public key alone, so it always agrees with the address bytes that
// record() writes for the same owner.
std::string address_of(const chain::KeyPair& key) {
  return *chain::format_short_address(*chain::short_address_from_public_key(key.public_key));
}

// One registry record: the 22 address bytes, then the 897 key bytes.
Bytes record(const chain::KeyPair& owner, const chain::KeyPair& key) {
  // Owner and key are separate parameters so that a record can carry one wallet's address with
  // another wallet's key. Passing the same pair twice gives an honest record.
  const auto address = *chain::short_address_from_public_key(owner.public_key);
  Bytes r(address.begin(), address.end());
  r.insert(r.end(), key.public_key.begin(), key.public_key.end());
  return r;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Signs the text exactly as given, without hashing it first; the signing call takes the private
// key as hex.
std::string sign(std::string_view text, const chain::KeyPair& key = signer()) {
  return chain::sign_with_wallet_key(text, client::test::private_hex(key));
}
// The form the tool accepts: the signature covers the hex text of the message's Skein digest, not
// the message itself. The case that signs the message bytes directly is expected to be invalid.
std::string sign_digest(std::string_view message) { return sign(chain::crypto::skein_hex(message)); }

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

TEST(NoteSealCheck, VerifiesAgainstTheKeyTheRegistryHoldsForTheAddress) {
  // Stops the test before a scripted node is started when the flag is not set.
  ASSERT_TRUE(g_in_namespace);
  const std::string message = "pay the bearer";
  const std::string good = sign_digest(message);
  const std::string address = address_of(signer());
  const Bytes mine = record(signer(), signer());
  const Bytes other = record(someone_else(), someone_else());
  const Bytes forged = record(signer(), someone_else());  // another wallet's key under the signer's address
  // Flips the lowest bit of the second key byte (offset 22 is the first). The address bytes stay
  // intact, so the lookup still finds the record and the refusal must come from checking the key.
  const Bytes bad_rule = [&] {
    Bytes r = mine;
    r[22 + 1] ^= 0x01;
    return r;
  }();
  const std::string could_not_find =
      "Could not find registered public key for " + address + " from any configured peer.\n";

  // One run of the tool: what the nodes hold, the arguments, and the exact exit status and output
  // expected.
  struct Case {
    std::string what;
    std::vector<Bytes> registries;  // one scripted node each, in settings order
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  // A record is 22 + 897 = 919 bytes, so the 918-byte reply is one byte short of holding one and
  // the tool goes on to the next node. A bad key is different: with forged or bad_rule first, the
  // run ends there although the next node has the good record. Status 1 covers a failed check or
  // lookup, 2 refused input. Messages show the address in lower case even when it was typed in
  // upper case.
  const std::vector<Case> cases = {
      {"valid", {mine}, {message, address, good}, 0, "valid signature\n", ""},
      {"other records before, trailing bytes after", {cat({other, mine, Bytes(100, 7)})}, {message, address, good}, 0,
       "valid signature\n", ""},
      {"surrounding blanks of address and signature", {mine}, {message, " " + address + " ", " " + good + "\n"}, 0,
       "valid signature\n", ""},
      {"upper-case address", {mine}, {message, upper(address), good}, 0, "valid signature\n", ""},
      {"message blanks are hashed", {mine}, {" " + message, address, good}, 1, "invalid signature\n", ""},
      {"signed over the message bytes", {mine}, {message, address, sign(message)}, 1, "invalid signature\n", ""},
      {"signed by another wallet", {mine}, {message, address, sign(chain::crypto::skein_hex(message), someone_else())},
       1, "invalid signature\n", ""},
      {"signature not hex", {mine}, {message, address, "zz"}, 1, "invalid signature\n", ""},
      {"signature cut short", {mine}, {message, address, good.substr(0, 1330)}, 1, "invalid signature\n", ""},
      {"short and empty replies, then the record", {Bytes(918, 0), {}, mine}, {message, address, good}, 0,
       "valid signature\n", ""},
      // A node cannot hand out a key that is not the address's own.
      {"key of another wallet, a good one later", {forged, mine}, {message, address, good}, 1, "",
       "Registry returned an invalid public key for " + address + "\n"},
      {"key failing the rule", {bad_rule, mine}, {message, address, good}, 1, "",
       "Registry returned an invalid public key for " + address + "\n"},
      {"no record anywhere", {other, Bytes(5, 1)}, {message, address, good}, 1, "", could_not_find},
      {"no nodes", {}, {message, upper(address), good}, 1, "", could_not_find},
      // An address the registry cannot be asked about is refused input.
      {"vanity name", {mine}, {message, "AbcdefghijklmnopqrsT.vekt", good}, 2, "",
       "Invalid short wallet address: abcdefghijklmnopqrst.vekt\n"},
      {"not an address", {mine}, {message, "nobody", good}, 2, "", "Invalid wallet address: nobody\n"},
      {"two arguments", {}, {message, address}, 2,
       "Usage: ./note_seal_check \"<message to verify>\" <wallet_address> <signature>\n", ""},
      {"four arguments", {}, {message, address, good, "x"}, 2,
       "Usage: ./note_seal_check \"<message to verify>\" <wallet_address> <signature>\n", ""},
  };
  for (const auto& c : cases) {
    // Fresh nodes for each case, held until the tool has finished. The unique_ptr keeps each node
    // at one place in memory while the vector grows.
    std::vector<std::unique_ptr<client::test::ScriptedNode>> nodes;
    SettingsValues values;
    for (const Bytes& registry : c.registries) {
      // Older nodes: no page for the one-entry request, then the whole registry.
      nodes.push_back(std::make_unique<client::test::ScriptedNode>(
          std::vector<client::test::Script>{answering({}), answering(registry)}, kScriptedIp));
      // The order of this list is the order in which the tool is expected to ask, which the cases
      // with a bad reply before a good one depend on.
      values.piggyback.push_back(nodes.back()->endpoint());
    }
    const Settings settings(values);
    const ToolRun r = run_tool("note_seal_check", c.args, settings.env());
    // The failure text carries both streams, since a wrong status is usually explained by what the
    // tool printed.
    EXPECT_EQ(r.status, c.status) << c.what << "\nout: " << r.out << "\nerr: " << r.err;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
  }
}

TEST(NoteSealCheck, AWrongWalletKeyIsReportedAsItselfBeforeAnyNodeIsAsked) {
  ASSERT_TRUE(g_in_namespace);
  // A node of today: the signer's one-entry page.
  Bytes page{0};
  const Bytes entry = record(signer(), signer());
  // The page is one zero byte followed by the 919-byte record. The older-node replies in the test
  // above start directly with a record.
  page.insert(page.end(), entry.begin(), entry.end());
  client::test::ScriptedNode node({answering(page)}, kScriptedIp);
  const Settings settings(node.endpoint());
  // Address, signature and registry entry are all good, so the wrong wallet key is the only thing
  // that can fail.
  const ToolRun r = run_tool("note_seal_check", {"m", address_of(signer()), sign_digest("m")},
                             settings.env("not the key"));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Wallet decryption failed: ")) << r.err;
  EXPECT_EQ(r.err.find("Could not find"), std::string::npos) << r.err;
  // No accepted connection shows that the wallet is opened before the lookup starts.
  EXPECT_EQ(node.accepted(), 0);
}

TEST(NoteSealCheck, AsksForTheSignedMessageOnATerminal) {
  ASSERT_TRUE(g_in_namespace);
  // A node of today: the signer's one-entry page.
  Bytes page{0};
  const Bytes entry = record(signer(), signer());
  page.insert(page.end(), entry.begin(), entry.end());
  client::test::ScriptedNode node({answering(page)}, kScriptedIp);
  const Settings settings(node.endpoint());
  // Settings file and tool path are worked out before the session starts, and the callback only
  // uses the finished strings.
  const std::string settings_file = settings.file();
  const std::string path = tool_path("note_seal_check");
  test::PtySession tty(
      [&] {
        // This environment replaces the inherited one completely. It names no wallet file or key,
        // so the tool has to prompt for both. The strings are local variables because execve takes
        // pointers to writable characters.
        std::string env = "SETTINGS_PATH=" + settings_file;
        std::string asan(kChildAsanOptions);
        // With no arguments after the program name, the tool asks for the message, address and
        // signature instead of printing its usage.
        char* argv[] = {const_cast<char*>("note_seal_check"), nullptr};
        char* envp[] = {env.data(), const_cast<char*>("TERM=dumb"), asan.data(), nullptr};
        ::execve(path.c_str(), argv, envp);
        // Reached only when execve fails, because a successful call does not return.
        return 127;
      },
      true);
  ASSERT_TRUE(tty.started());
  // The message answer is trimmed like the others.
  ASSERT_TRUE(tty.wait_for("Please enter the message to verify: ")) << tty.output();
  // A carriage return is what the Enter key sends. Each answer waits for its prompt, so it cannot
  // be taken by an earlier question.
  tty.send("  hello there  \r");
  ASSERT_TRUE(tty.wait_for("Please enter the wallet address: ")) << tty.output();
  tty.send(address_of(signer()) + "\r");
  ASSERT_TRUE(tty.wait_for("Please enter the signature: ")) << tty.output();
  // Signed without the blanks typed above, so the result is valid only if the prompt trims them. A
  // message given as an argument keeps its blanks.
  tty.send(sign_digest("hello there") + "\r");
  ASSERT_TRUE(tty.wait_for("Please enter the path to your wallet file: ")) << tty.output();
  tty.send(wallet_path().string() + "\r");
  ASSERT_TRUE(tty.wait_for("What is your wallet decryption key? ")) << tty.output();
  tty.send(std::string(kWalletKey) + "\r");
  EXPECT_EQ(tty.wait_exit(), 0) << tty.output();
  // The terminal turns the newline into "\r\n". This text is also the tail of "invalid signature",
  // so the next check is needed to tell the two results apart.
  EXPECT_NE(tty.output().find("valid signature\r\n"), std::string::npos) << tty.output();
  EXPECT_EQ(tty.output().find("invalid signature"), std::string::npos) << tty.output();
  EXPECT_EQ(tty.output().find(kWalletKey), std::string::npos);  // the key is not echoed
  EXPECT_EQ(tty.error_output(), "");
}

}  // namespace
}  // namespace tarnwickfell::tools::testing
