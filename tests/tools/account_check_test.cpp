// account_check, run as the built program: its answers for argument and console
// input, and its usage line.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const std::string kProgram = TW_BINARY_DIR "/bin/account_check";

struct ProgramRun {
  std::string out;
  int status = -1;
};

// Runs the program with `args`, feeding `input` on standard input.
ProgramRun run_program(const std::vector<std::string>& args, const std::string& input = {}) {
  int to_child[2];
  int from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    close(to_child[1]);
    close(from_child[0]);
    std::vector<char*> argv{const_cast<char*>(kProgram.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kProgram.c_str(), argv.data());
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  if (!input.empty()) {
    EXPECT_EQ(write(to_child[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  }
  close(to_child[1]);
  ProgramRun run;
  char buffer[4096];
  for (ssize_t n; (n = read(from_child[0], buffer, sizeof buffer)) > 0;) run.out.append(buffer, n);
  close(from_child[0]);
  waitpid(pid, &run.status, 0);
  return run;
}

const std::string kHex = "0123456789abcdef0123456789abcdef01234567";
const std::string kHexUpper = "0123456789ABCDEF0123456789ABCDEF01234567";

TEST(AccountCheck, AnswersItsAddressTable) {
  struct Case {
    std::string address;
    bool valid;
  };
  for (const Case& c : {
           Case{kHex + ".vekt", true},
           Case{kHexUpper + ".VEKT", true},
           Case{kHex + ".vek", false},
           Case{kHex + ".vEkT", false},
           Case{kHex.substr(1) + ".vekt", false},
           Case{kHex + "0.vekt", false},
           Case{"x" + kHex.substr(1) + ".vekt", false},
           Case{"AbCdEfGhIjKlMnOpQrSt.vekt", true},
           Case{"     abcdefghijklmno.vekt", true},
           Case{"abcdefghijklmno     .vekt", true},
           Case{"alice.vekt", true},
           Case{"alice.VeKt", true},
           Case{"alice.vek", false},
           Case{"alice .vekt", true},
           Case{"al1ce.vekt", false},
           Case{"abcdefghijklmnopqrstu.vekt", false},
           Case{"alice.bob.vekt", false},
           Case{"alicevekt", false},
           Case{"", false},
       }) {
    const ProgramRun run = run_program({c.address});
    EXPECT_EQ(run.out, c.valid ? "true\n" : "false\n") << '"' << c.address << '"';
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << c.address;
  }
}

TEST(AccountCheck, AsksOnTheConsoleWithoutArgument) {
  const std::string prompt = "Please enter the wallet address: ";
  EXPECT_EQ(run_program({}, "  alice.vekt \n").out, prompt + "true\n");
  EXPECT_EQ(run_program({}, kHex + ".vek\n").out, prompt + "false\n");
  // The end of the input is no answer: refused input, with no verdict.
  const ProgramRun ended = run_program({}, "");
  EXPECT_EQ(ended.out, prompt);
  EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 2) << ended.status;
}

TEST(AccountCheck, PrintsUsageForTwoArguments) {
  const ProgramRun run = run_program({"alice.vekt", "bob.vekt"});
  EXPECT_EQ(run.out, "Usage: ./account_check <wallet_address>\n");
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 2);  // refused input, as every usage text
}

}  // namespace
