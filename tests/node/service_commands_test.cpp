// The four service commands against a stand-in systemd: every message, error
// and exit code, and what each leaves in the unit folder.
#include "node/service_commands.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "support/temp_dir.hpp"
#include "fake_systemctl.hpp"

namespace tarnwickfell::node {
namespace {

namespace fs = std::filesystem;

// Members are built in declaration order and later ones read earlier ones: unit_dir and bin_dir
// need dir, files needs unit_dir, and systemctl needs the unit path that files gives. Moving a
// member above one it reads would use it before it is built.
struct Fixture {
  test::TempDir dir;
  fs::path unit_dir = dir / "units";
  fs::path bin_dir = dir / "opt" / "tw";
  fs::path exe = bin_dir / "tarnwickfell_node";
  platform::SystemdUnitFiles files{unit_dir, node_service_identity()};
  test::FakeSystemctl systemctl{files.unit_path()};
  test::FakeClock clock;

  // Creates the two folders but no file at exe, so the commands run here with only the path of an
  // executable. Having bin_dir in place lets a case drop the courier next to that path.
  Fixture() {
    fs::create_directories(bin_dir);
    fs::create_directories(unit_dir);
  }
  // Writes the unit through files directly, so the fake systemctl sees no call from the setup.
  // ASSERT_TRUE leaves only this helper when it fails; the calling test goes on with the failure
  // recorded.
  void install_unit(const fs::path& for_exe) { ASSERT_TRUE(files.create_unit(for_exe).has_value()); }
  // Built afresh for each run, so a test that changes exe after construction gets the new path
  // into the command.
  ServiceCommandContext context() { return {systemctl, unit_dir, exe, clock}; }
};

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

// Keeps the two streams apart, so a case can demand that a failure writes nothing to out and a
// success nothing to err.
Outcome run(Fixture& f, ServiceCommand command) {
  std::ostringstream out, err;
  const int code = service_command_main(command, f.context(), out, err);
  return {code, out.str(), err.str()};
}

// Compares the whole call text, verb and unit name joined by a blank: "stop
// TarnwickfellNode.service" matches, while "stop" alone would not.
bool called(const Fixture& f, const std::string& call) {
  return std::find(f.systemctl.calls.begin(), f.systemctl.calls.end(), call) != f.systemctl.calls.end();
}

TEST(ServiceCommands, OptionsAreFoundAnywhereAndTheFirstInTheFixedOrderWins) {
  using Args = std::vector<std::string>;
  // Install beats an earlier --stop-service, so the fixed order decides and not the position. The
  // one-element case shows that the first argument is examined like the rest. The last case shows
  // that the match is exact: other capitals or an added "=1" give no command.
  const std::pair<Args, std::optional<ServiceCommand>> cases[] = {
      {{"node"}, std::nullopt},
      {{"node", "--stop-service", "--install-service"}, ServiceCommand::Install},
      {{"node", "--start-service", "--uninstall-service"}, ServiceCommand::Uninstall},
      {{"node", "--config", "x.ini", "--start-service"}, ServiceCommand::Start},
      {{"--stop-service"}, ServiceCommand::Stop},
      {{"node", "--Stop-Service", "--stop-service=1"}, std::nullopt},
  };
  // The last argument labels a failing case, which is why each list must hold at least one entry:
  // back() on an empty vector is undefined.
  for (const auto& [args, expected] : cases) EXPECT_EQ(find_service_command(args), expected) << args.back();
}

// One row of the table. setup prepares the fixture before the command and check looks at the same
// fixture afterwards; code, out and err are compared in full, not by parts.
struct Case {
  const char* name;
  std::function<void(Fixture&)> setup;
  ServiceCommand command;
  int code;
  std::string out;
  std::string err;
  std::function<void(Fixture&)> check;
};

// kPrefix ends without a blank, so each text appended to it starts with one. kFailed already ends
// in a blank and takes the error text directly.
const std::string kPrefix = "systemd service TarnwickfellNode";
const std::string kFailed = "systemd service command failed: ";

TEST(ServiceCommands, MessagesExitCodesAndEffects) {
  const Case cases[] = {
      {"install fresh without courier", [](Fixture&) {}, ServiceCommand::Install, 0, kPrefix + " installed.\n", "",
       [](Fixture& f) {
         EXPECT_TRUE(f.files.unit_exists());
         EXPECT_TRUE(fs::exists(f.files.description_path()));
         const std::string meta = test::read_file(f.files.metadata_path());
         // bin_dir is empty in this case, and the HelpLink line is written only when the courier
         // lies beside the executable.
         EXPECT_EQ(meta.find("HelpLink="), std::string::npos);
         // The whole file is compared, so the order of the keys counts as well as their values.
         // The uninstall commands put quotes around the path even though it may hold no blank; the
         // ExecStart line of the unit differs, as it shows a plain path bare.
         EXPECT_EQ(meta, "DisplayName=Tarnwickfell Node Service\n"
                         "DisplayVersion=0.1.0\n"
                         "Publisher=Tarnwickfell\n"
                         "InstallLocation=" + f.bin_dir.string() + "\n"
                         "DisplayIcon=" + f.exe.string() + "\n"
                         "UninstallString=\"" + f.exe.string() + "\" --uninstall-service\n"
                         "QuietUninstallString=\"" + f.exe.string() + "\" --uninstall-service\n"
                         "Comments=Tarnwickfell Node background node service. Use tarnwickfell_unlock_courier to "
                         "unlock the wallet after the service starts.\n"
                         "NoModify=1\n"
                         "NoRepair=1\n");
         EXPECT_TRUE(called(f, "daemon-reload"));
       }},
      {"install with the courier beside it",
       [](Fixture& f) { test::write_file(f.bin_dir / "tarnwickfell_unlock_courier", ""); }, ServiceCommand::Install, 0,
       kPrefix + " installed.\n", "",
       [](Fixture& f) {
         // An empty file is enough for the courier to count as present. HelpLink has to be the
         // very last line, after NoRepair, which is why the end of the text is compared and not
         // just its presence.
         const std::string meta = test::read_file(f.files.metadata_path());
         EXPECT_TRUE(meta.ends_with("NoRepair=1\nHelpLink=Submit wallet key with " +
                                    (f.bin_dir / "tarnwickfell_unlock_courier").string() +
                                    " after starting the service.\n"))
             << meta;
       }},
      // Without systemd the install fails and takes back all it wrote:
      // --uninstall-service could not, since it needs systemctl.
      {"install without systemd leaves nothing behind",
       [](Fixture& f) { f.systemctl.fail_reload = true; }, ServiceCommand::Install, 1, "",
       kFailed + "IO error in systemctl call\n",
       [](Fixture& f) {
         EXPECT_FALSE(f.files.unit_exists());
         // The folder that held the description must go too, not only the file in it.
         EXPECT_FALSE(fs::exists(f.files.description_path().parent_path()));
         EXPECT_FALSE(fs::exists(f.files.metadata_path()));
         // The unit folder was there before the install, so it must remain and be empty.
         EXPECT_TRUE(fs::is_empty(f.unit_dir));
       }},
      {"install over an existing unit without systemd leaves that unit",
       [](Fixture& f) {
         // The unit names another executable than f.exe, so a rewrite by the command would show in
         // its ExecStart line.
         f.install_unit("/old/place/tarnwickfell_node");
         // The same failure that makes a fresh install end with 1 must not matter here: the
         // expected code is 0, and the clean-up of a failed install must not touch a unit that was
         // there before it.
         f.systemctl.fail_reload = true;
       },
       ServiceCommand::Install, 0, kPrefix + " is already installed.\n", "",
       [](Fixture& f) {
         EXPECT_NE(test::read_file(f.files.unit_path()).find("ExecStart=/old/place/tarnwickfell_node\n"),
                   std::string::npos);
       }},
      {"install over an existing unit keeps its registration",
       [](Fixture& f) { f.install_unit("/old/place/tarnwickfell_node"); }, ServiceCommand::Install, 0,
       kPrefix + " is already installed.\n", "",
       [](Fixture& f) {
         EXPECT_NE(test::read_file(f.files.unit_path()).find("ExecStart=/old/place/tarnwickfell_node\n"),
                   std::string::npos);
         // The setup asked only for the unit, yet description and metadata must both exist after
         // the command, even though it reports the service as already installed.
         EXPECT_TRUE(fs::exists(f.files.description_path()));
         EXPECT_TRUE(fs::exists(f.files.metadata_path()));
       }},
      {"uninstall when not installed removes a left-over entry",
       [](Fixture& f) { test::write_file(f.files.metadata_path(), "DisplayName=x\n"); }, ServiceCommand::Uninstall, 0,
       kPrefix + " is not installed.\n", "", [](Fixture& f) { EXPECT_FALSE(fs::exists(f.files.metadata_path())); }},
      {"uninstall a running service",
       [](Fixture& f) {
         f.install_unit(f.exe);
         // A stub line is enough, since the check only asks whether the file is gone afterwards.
         test::write_file(f.files.metadata_path(), "DisplayName=x\n");
         f.systemctl.active_state = "active";
       },
       ServiceCommand::Uninstall, 0, kPrefix + " uninstalled.\n", "",
       [](Fixture& f) {
         // Shows that the stop was sent; the order of the stop and the removal is not checked
         // here.
         EXPECT_TRUE(called(f, "stop TarnwickfellNode.service"));
         EXPECT_FALSE(f.files.unit_exists());
         EXPECT_FALSE(fs::exists(f.files.metadata_path()));
       }},
      {"uninstall while the manager still holds the unit",
       [](Fixture& f) {
         f.install_unit(f.exe);
         // The unit file is still removed and the code is still 0; only the message changes, to
         // say that the manager has yet to let go.
         f.systemctl.keeps_handles = true;
       },
       ServiceCommand::Uninstall, 0,
       kPrefix + " is marked for deletion and will finish uninstalling once systemd releases the open handles.\n", "",
       [](Fixture& f) { EXPECT_FALSE(f.files.unit_exists()); }},
      {"uninstall a service that never stops",
       [](Fixture& f) {
         f.install_unit(f.exe);
         f.systemctl.active_state = "active";
         // The wait for the stop runs out, so the command fails with 1 and the unit file must
         // stay. Removal may only follow a stop that has really happened.
         f.systemctl.stopping = test::FakeSystemctl::Stopping::Never;
       },
       ServiceCommand::Uninstall, 1, "",
       kFailed + "Timed out waiting for systemd service TarnwickfellNode to stop.\n",
       [](Fixture& f) { EXPECT_TRUE(f.files.unit_exists()); }},
      {"start when not installed", [](Fixture&) {}, ServiceCommand::Start, 1, "",
       kFailed + "IO error in systemctl call\n", [](Fixture&) {}},
      {"start a stopped service", [](Fixture& f) { f.install_unit(f.exe); }, ServiceCommand::Start, 0,
       kPrefix + " started.\n", "", [](Fixture& f) { EXPECT_EQ(f.systemctl.active_state, "active"); }},
      {"start a running service",
       [](Fixture& f) {
         f.install_unit(f.exe);
         // An active service gets a message and code 0, and no start call may be sent.
         f.systemctl.active_state = "active";
       },
       ServiceCommand::Start, 0, kPrefix + " is already running.\n", "",
       [](Fixture& f) { EXPECT_FALSE(called(f, "start TarnwickfellNode.service")); }},
      {"start refused by the manager",
       [](Fixture& f) {
         f.install_unit(f.exe);
         // The unit is present this time, but the error text is the same as for a missing unit:
         // the message alone does not tell the two cases apart.
         f.systemctl.fail_start = true;
       },
       ServiceCommand::Start, 1, "", kFailed + "IO error in systemctl call\n", [](Fixture&) {}},
      {"stop when not installed", [](Fixture&) {}, ServiceCommand::Stop, 0, kPrefix + " is not installed.\n", "",
       [](Fixture& f) { EXPECT_TRUE(f.systemctl.calls.empty()); }},
      {"stop a stopped service sends nothing", [](Fixture& f) { f.install_unit(f.exe); }, ServiceCommand::Stop, 0,
       kPrefix + " is already stopped.\n", "",
       [](Fixture& f) { EXPECT_FALSE(called(f, "stop TarnwickfellNode.service")); }},
      {"stop a running service",
       [](Fixture& f) {
         f.install_unit(f.exe);
         f.systemctl.active_state = "active";
         // The service is still active after the stop is sent and ends only later, so the command
         // has to go on asking for the state until it changes.
         f.systemctl.stopping = test::FakeSystemctl::Stopping::AfterTwoPolls;
       },
       ServiceCommand::Stop, 0, kPrefix + " stop requested.\n", "",
       [](Fixture& f) { EXPECT_TRUE(called(f, "stop TarnwickfellNode.service")); }},
      {"stop a stopping service waits without sending",
       [](Fixture& f) {
         f.install_unit(f.exe);
         // A stop is already under way, so the command waits for its end without sending a second
         // one. The message is the same as for a stop it sent itself.
         f.systemctl.active_state = "deactivating";
         f.systemctl.stopping = test::FakeSystemctl::Stopping::AfterTwoPolls;
       },
       ServiceCommand::Stop, 0, kPrefix + " stop requested.\n", "",
       [](Fixture& f) { EXPECT_FALSE(called(f, "stop TarnwickfellNode.service")); }},
      {"stop a service that never stops",
       [](Fixture& f) {
         f.install_unit(f.exe);
         f.systemctl.active_state = "active";
         // The counterpart of the uninstall case: the same time-out text and code 1, reached
         // through the stop command.
         f.systemctl.stopping = test::FakeSystemctl::Stopping::Never;
       },
       ServiceCommand::Stop, 1, "", kFailed + "Timed out waiting for systemd service TarnwickfellNode to stop.\n",
       [](Fixture&) {}},
  };
  for (const auto& c : cases) {
    // Adds the name of the case to each failure below, which would otherwise only point at this
    // shared loop.
    SCOPED_TRACE(c.name);
    // A new fixture for each case: folders, recorded calls and the fake's settings do not carry
    // over from one row to the next.
    Fixture f;
    c.setup(f);
    const Outcome got = run(f, c.command);
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, c.err);
    c.check(f);
  }
}

TEST(ServiceCommands, AnExecutablePathWithABlankIsQuotedEverywhere) {
  Fixture f;
  // exe is replaced after the fixture was built. files does not depend on it, so the unit and
  // metadata paths stay valid; bin_dir is no longer the folder of the executable.
  f.exe = f.dir / "my node" / "tarnwickfell_node";
  fs::create_directories(f.exe.parent_path());
  ASSERT_EQ(run(f, ServiceCommand::Install).code, 0);
  // The blank in "my node" makes the difference: ExecStart has the path in quotes here, while a
  // path such as /old/place/tarnwickfell_node stands there without them.
  EXPECT_NE(test::read_file(f.files.unit_path()).find("ExecStart=\"" + f.exe.string() + "\"\n"), std::string::npos);
  EXPECT_NE(test::read_file(f.files.metadata_path()).find("UninstallString=\"" + f.exe.string() + "\" --uninstall-service\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tarnwickfell::node
