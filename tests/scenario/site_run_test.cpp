// A whole site run in process: `bsplift upgrade` of several controllers, with the queue, the relay,
// the console, the record and the interrupts all real, on a simulated LAN under a virtual clock,
// and only the members played by the test (tests/support/scripted_members.h) and the console's
// far side by a fake (tests/support/fake_console.h). What only a root run on the namespace LAN
// showed before: signals at any moment, an output that goes away or does not keep up, the record
// on the disk, the live block on a small terminal.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/main_dialog.h"
#include "cli/console.h"
#include "cli/upgrade_command.h"
#include "fleet/exit_codes.h"
#include "fleet/member_command.h"
#include "fleet/member_event.h"
#include "fleet/relay_datagram.h"
#include "platform/clock.h"
#include "platform/random.h"
#include "platform/socket.h"
#include "tests/support/controller_site.h"
#include "tests/support/fake_console.h"
#include "tests/support/fake_controllers.h"
#include "tests/support/file_bytes.h"
#include "tests/support/scripted_members.h"
#include "tests/support/test_world.h"
#include "tests/support/text_lines.h"

namespace {

using namespace testing_support;
using fleet::EventKind;
using fleet::MemberEvent;
using Json = nlohmann::json;

constexpr char kMacA[] = "0050C2000001";
constexpr char kMacB[] = "0050C2000002";
constexpr char kMacC[] = "0050C2000003";

std::string Line(const MemberEvent& event) { return fleet::EncodeEvent(event) + "\n"; }

std::string Started() {
  MemberEvent event;
  event.event = EventKind::Started;
  return Line(event);
}

std::string Log(const std::string& text) {
  MemberEvent event;
  event.event = EventKind::Log;
  event.line = text;
  return Line(event);
}

std::string Listed(const std::string& mac, const std::string& model = "PD10") {
  MemberEvent event;
  event.event = EventKind::Listed;
  event.listing = fleet::Listing{mac, "192.168.1.20", 7000, model, 8, 10, mac + "\t   192.168.1.20\t" + model};
  return Line(event);
}

std::string Result(int code, const std::string& words) {
  MemberEvent event;
  event.event = EventKind::Result;
  event.exit = code;
  event.result = words;
  return Line(event);
}

// A member's script: what it writes, one step at each read of its output, and where it waits.
struct Step {
  std::string write;                                // written at this step
  std::function<bool(ScriptedMember&)> until;       // the script waits here until this holds
  int end = -1;                                     // ends the member with this code
};
using Script = std::vector<Step>;

Step Write(const std::string& text) { return Step{text, nullptr, -1}; }
Step Until(std::function<bool(ScriptedMember&)> until) { return Step{"", std::move(until), -1}; }
Step End(int code) { return Step{"", nullptr, code}; }

// The whole upgrade of one controller as its member tells it.
Script Completes(const std::string& mac) {
  return {Write(Listed(mac)), Write(Started()), Write(Log("Starting Update Procedure")),
          Write(Log("BSP Upgrade completed")), Write(Result(0, "completed")), End(0)};
}

void Play(ScriptedMember& member, Script script) {
  auto at = std::make_shared<size_t>(0);
  member.onRead = [script = std::move(script), at](ScriptedMember& m) {
    while (*at < script.size()) {
      const Step& step = script[*at];
      if (step.until && !step.until(m)) return;
      ++*at;
      if (step.end >= 0) {
        m.End(step.end);
        return;
      }
      if (!step.write.empty()) {
        m.Write(step.write);
        return;
      }
    }
  };
}

// The PC with the payload and one simulated controller, a console whose far side the test plays,
// and members that follow the scripts the test gives them.
class SiteScene {
 public:
  SiteScene() : site(world) {
    site.Config().mac = kMacA;
    site.Config().type = 8;
    site.Config().subtype = 10;
    site.WritePayload("a.bin", PatternBytes(1500, 1));
    site.WritePayload("b.bin", PatternBytes(10, 2));
    console.program = "bsplift";
    console.out = &out;
    console.err = &err;
    console.interrupted = [] { return false; };
    members.onStart = [this](const std::string& mac, ScriptedMember& member) {
      auto found = scripts.find(mac);
      Play(member, found != scripts.end() ? found->second : Completes(mac));
    };
    EXPECT_EQ(site.Start(), 1);
  }

  UpgradeOptions Options(std::vector<std::string> macs, uint32_t parallel = 1) const {
    UpgradeOptions options;
    options.macs = std::move(macs);
    options.yes = true;
    options.waitSeconds = 5;
    options.parallel = parallel;
    return options;
  }
  UpgradeOptions WithReport(UpgradeOptions options) const {
    options.reportPath = ReportPath();
    return options;
  }
  // In the PC's current folder, which is a folder of the host on Linux and of the drive on Windows.
  std::string ReportPath() const { return site.Base() + "/pc/report.json"; }
  Json Report() const {
    const std::string text = ReadFileBytes(ReportPath());
    if (text.empty()) ADD_FAILURE() << "no report at " << ReportPath() << "\n" << Err();
    return Json::parse(text, nullptr, false);
  }
  Json ReportOf(const std::string& mac) const {
    const Json report = Report();
    for (const Json& c : report["controllers"]) {
      if (c["mac"] == mac) return c;
    }
    ADD_FAILURE() << "no controller " << mac << " in the report: " << report.dump(1);
    return Json();
  }

  int Upgrade(const UpgradeOptions& options) { return RunUpgrade(options, console); }

  // What went to each stream: before the run through the console's streams, during and after it
  // through the platform's.
  std::string Out() const { return out.str() + terminal.out.text; }
  std::string Err() const { return err.str() + terminal.err.text; }

  TestWorld world;
  ControllerSite site;
  FakeConsole terminal;
  ScriptedMembers members;
  std::map<std::string, Script> scripts;
  std::ostringstream out;
  std::ostringstream err;
  Console console;
};

TEST(SiteRun, SeveralControllersGoOneAtATimeBehindOneWarningForTheSetAndEndWithTheSummary) {
  SiteScene scene;
  scene.scripts[kMacB] = {Write(Result(3, "not listed within 5 s")), End(3)};
  UpgradeOptions options = scene.Options({kMacA, kMacB, kMacC});
  options.yes = false;
  scene.console.inputIsTerminal = true;
  int asked = 0;
  scene.console.readLine = [&asked](std::string* line) {
    ++asked;
    *line = "y";
    return true;
  };
  EXPECT_EQ(scene.Upgrade(options), kExitNotListed);
  EXPECT_EQ(asked, 1) << "one question for the set";
  EXPECT_EQ(scene.err.str(), std::string(kUpgradeWarning) + "\n  " + kMacA + "\n  " + kMacB + "\n  " + kMacC +
                                 "\nUpgrade these 3 controllers? [y/N] ");
  EXPECT_EQ(scene.members.launched, (std::vector<std::string>{kMacA, kMacB, kMacC}));
  EXPECT_EQ(scene.members.mostAlive, 1u) << "one at a time";
  EXPECT_EQ(SplitLines(scene.Out()),
            (Lines{"Starting Update Procedure", "BSP Upgrade completed", "Starting Update Procedure",
                   "BSP Upgrade completed", std::string(kMacA) + "\t0\tcompleted",
                   std::string(kMacB) + "\t3\tnot listed within 5 s", std::string(kMacC) + "\t0\tcompleted"}));
  EXPECT_EQ(scene.terminal.err.text, std::string("bsplift: ") + kMacB + ": not listed within 5 s\n");
}

// The parent lists the site itself, once; each member is started for one controller it listed.
TEST(SiteRun, AllTakesEveryFullControllerListedAndNamesTheOthersAsLeftOut) {
  SiteScene scene;
  FakeControllers others(scene.world);
  others.Add(Controller(21, 8, 2, "0050C2000021"));
  others.Add(Controller(22, 2, 2, "0050C2000022"));  // an edge controller
  UpgradeOptions options = scene.Options({}, 4);
  options.all = true;
  options.waitSeconds = 3;
  EXPECT_EQ(scene.Upgrade(options), kExitCompleted);
  EXPECT_EQ(scene.members.launched, (std::vector<std::string>{"00:50:C2:00:00:01", "00:50:C2:00:00:21"}));
  EXPECT_NE(scene.err.str().find("bsplift: 00:50:C2:00:00:22 ("), std::string::npos) << scene.err.str();
  EXPECT_NE(scene.err.str().find(") left out: an edge or partner controller takes no board support package"),
            std::string::npos);
}

// However the run is asked to stop, by a Ctrl-C, a SIGTERM or SIGHUP (all count the same), or by
// its output going away: each running upgrade stops after its step, nothing more starts, and the
// record on the disk names every controller with what became of it.
TEST(SiteRun, AStopFromASignalOrAClosedOutputEndsTheRunAfterEachStepAndTheRecordHoldsEveryController) {
  for (const char* how : {"interrupt", "closed output"}) {
    SCOPED_TRACE(how);
    SiteScene scene;
    FakeConsole& terminal = scene.terminal;
    // The stop comes while A's upgrade completes and B is mid-upgrade; B stops after its step.
    scene.scripts[kMacA] = {Write(Listed(kMacA)), Write(Started()), Write(Log("Starting Update Procedure")),
                            Until([&terminal, how](ScriptedMember&) {
                              if (std::string(how) == "interrupt") terminal.interrupts = 1;
                              if (std::string(how) == "closed output") terminal.out.gone = true;
                              return true;
                            }),
                            Write(Log("BSP Upgrade completed")), Write(Result(0, "completed")), End(0)};
    scene.scripts[kMacB] = {Write(Listed(kMacB)),
                            Write(Started()),
                            Write(Log("Checking File: BSP/UPGRADE\\a.bin")),
                            Until([](ScriptedMember& m) { return m.stops > 0; }),
                            Write(Log("ERROR: Upgrade FAILED, GATEWAY did not startup")),
                            Write(Result(6, "upgrade began but was not successful")),
                            End(6)};
    EXPECT_EQ(scene.Upgrade(scene.WithReport(scene.Options({kMacA, kMacB, kMacC}, 2))), kExitNotSuccessful);
    EXPECT_EQ(scene.members.launched, (std::vector<std::string>{kMacA, kMacB})) << "C never started";
    EXPECT_EQ(scene.members[kMacB].stops, 1);
    const Json report = scene.Report();
    EXPECT_FALSE(report["ended"].is_null());
    EXPECT_EQ(scene.ReportOf(kMacA)["exit"], 0);
    EXPECT_EQ(scene.ReportOf(kMacB)["exit"], 6);
    EXPECT_EQ(scene.ReportOf(kMacC)["exit"], 130);
    EXPECT_EQ(scene.ReportOf(kMacC)["result"], "skipped after Ctrl-C");
    if (std::string(how) == "closed output") {
      EXPECT_NE(terminal.err.text.find("bsplift: the output was closed; stopping every running upgrade after its "
                                       "current step"),
                std::string::npos)
          << terminal.err.text;
      EXPECT_NE(terminal.err.text.find("bsplift: report written to " + scene.ReportPath()), std::string::npos);
    } else {
      EXPECT_NE(scene.Out().find(std::string(kMacC) + "\t130\tskipped after Ctrl-C"), std::string::npos);
      EXPECT_NE(terminal.err.text.find("bsplift: stopping every running upgrade after its current step; no more will "
                                       "start."),
                std::string::npos)
          << terminal.err.text;
    }
  }
}

// The second interrupt does not wait for any step: every member is ended at once, and what is
// known of each is said and recorded.
TEST(SiteRun, ASecondInterruptEndsEveryMemberAtOnceAndTheRecordIsStillWritten) {
  SiteScene scene;
  FakeConsole& terminal = scene.terminal;
  // A is mid-transfer and would take its time to stop; B is still waiting for its line.
  scene.scripts[kMacA] = {Write(Listed(kMacA)), Write(Started()), Write(Log("Transfer File: BSP/UPGRADE\\a.bin")),
                          Until([&](ScriptedMember& m) {
                            if (m.stops > 0) terminal.interrupts = 2;
                            return false;
                          })};
  scene.scripts[kMacB] = {Until([&](ScriptedMember&) {
    if (scene.members[kMacA].chunks.empty() && terminal.interrupts == 0) terminal.interrupts = 1;
    return false;
  })};
  EXPECT_EQ(scene.Upgrade(scene.WithReport(scene.Options({kMacA, kMacB}, 2))), kExitOutcomeUnknown);
  EXPECT_EQ(scene.members[kMacA].kills, 1);
  EXPECT_EQ(scene.members[kMacB].kills, 1);
  EXPECT_EQ(scene.ReportOf(kMacA)["exit"], 9);
  EXPECT_EQ(scene.ReportOf(kMacA)["result"],
            "outcome unknown: stopped at once by a second interrupt; its log last said: Transfer File: BSP/UPGRADE\\a.bin");
  EXPECT_EQ(scene.ReportOf(kMacB)["exit"], 130);
  EXPECT_NE(terminal.err.text.find("bsplift: stopping every member at once; the report is still written."),
            std::string::npos)
      << terminal.err.text;
  EXPECT_NE(terminal.out.text.find(std::string(kMacA) + "\t9\toutcome unknown: "), std::string::npos);
}

// The record is on the disk as soon as a controller ends, not only at the end: whatever ends the
// parent afterwards (a kill, a crash, the power), the controllers that ended are in it.
TEST(SiteRun, TheRecordIsRewrittenWholeAsEachControllerEnds) {
  SiteScene scene;
  Json seenMidRun;
  scene.scripts[kMacB] = {Until([&](ScriptedMember&) {
                            seenMidRun = scene.Report();
                            return true;
                          }),
                          Write(Result(0, "completed")), End(0)};
  EXPECT_EQ(scene.Upgrade(scene.WithReport(scene.Options({kMacA, kMacB}))), kExitCompleted);
  ASSERT_TRUE(seenMidRun.is_object()) << "no record on the disk while B ran";
  EXPECT_TRUE(seenMidRun["ended"].is_null()) << "the run had not ended";
  EXPECT_FALSE(seenMidRun["started"].is_null());
  EXPECT_EQ(seenMidRun["controllers"][0]["exit"], 0);
  EXPECT_EQ(seenMidRun["controllers"][0]["log"], Json::array({"Starting Update Procedure", "BSP Upgrade completed"}));
  EXPECT_TRUE(seenMidRun["controllers"][1]["exit"].is_null());
  EXPECT_EQ(seenMidRun["controllers"][1]["result"], "running");
  EXPECT_FALSE(scene.Report()["ended"].is_null());
  EXPECT_EQ(scene.Report()["started"], seenMidRun["started"]) << "the run started when its first member did";
  EXPECT_FALSE(std::filesystem::exists(scene.ReportPath() + ".partial"));
}

// A Ctrl-C that comes as an upgrade completes, before its member wrote its result: the member
// keeps it soft until its result is out, so the completed upgrade is reported completed.
TEST(SiteRun, ACtrlCJustBeforeAMembersResultLeavesItsCompletedUpgradeCompleted) {
  SiteScene scene;
  scene.scripts[kMacA] = {Write(Listed(kMacA)), Write(Started()), Write(Log("BSP Upgrade completed")),
                          Until([&](ScriptedMember& m) {
                            scene.terminal.interrupts = 1;
                            return m.stops > 0;
                          }),
                          Write(Result(0, "completed")), End(0)};
  EXPECT_EQ(scene.Upgrade(scene.WithReport(scene.Options({kMacA, kMacB}))), kExitInterrupted);
  EXPECT_EQ(scene.ReportOf(kMacA)["exit"], 0);
  EXPECT_EQ(scene.ReportOf(kMacA)["result"], "completed");
  EXPECT_EQ(scene.ReportOf(kMacB)["exit"], 130);
  EXPECT_EQ(scene.members.launched, std::vector<std::string>{kMacA});
}

// A terminal that takes nothing for a while (a slow ssh, a pager not read yet) never holds the
// run: the members go on at their own pace, lines beyond the queue's bound are left out of the
// terminal with a line that says so, and the record has every line.
TEST(SiteRun, AnOutputThatDoesNotKeepUpNeverHoldsTheRunAndTheRecordHasEveryLine) {
  SiteScene scene;
  // Each line on stdout is "MAC<TAB>text" and its new line, 1024 bytes in all: the queue fills to
  // its last byte, and no line more fits in it.
  const std::string wide(1024 - std::strlen(kMacA) - 1 - 6 - 1, 'w');
  const int kLines = 1500;  // 1.5 MB a member, more than the terminal's queue holds
  for (const char* mac : {kMacA, kMacB}) {
    Script script{Write(Listed(mac)), Write(Started())};
    for (int i = 0; i < kLines; ++i) {
      char number[8];
      std::snprintf(number, sizeof number, "%05d ", i);
      script.push_back(Write(Log(number + wide)));
    }
    script.push_back(Write(Result(0, "completed")));
    script.push_back(End(0));
    scene.scripts[mac] = script;
  }
  // The terminal takes nothing during the whole run, the summary included; it opens only once
  // the run has long ended and waits for its output (as a pager read at last).
  scene.terminal.out.room = 0;
  uint64_t bothEndedAt = 0;
  scene.members.onStart = [&scene, &bothEndedAt, inner = scene.members.onStart](const std::string& mac,
                                                                                ScriptedMember& member) {
    inner(mac, member);
    auto play = member.onRead;
    member.onRead = [&scene, &bothEndedAt, play](ScriptedMember& m) {
      play(m);
      if (bothEndedAt == 0 && scene.members[kMacA].closed && scene.members[kMacB].closed) {
        bothEndedAt = scene.world.NowMs();
      }
    };
  };
  scene.terminal.out.onRefused = [&scene, &bothEndedAt] {
    if (bothEndedAt != 0 && scene.world.NowMs() >= bothEndedAt + 1000) scene.terminal.out.room = -1;
  };
  const uint64_t before = scene.world.NowMs();
  EXPECT_EQ(scene.Upgrade(scene.WithReport(scene.Options({kMacA, kMacB}, 2))), kExitCompleted);
  const uint64_t took = scene.world.NowMs() - before;
  // A step of the loop is 20 ms; the members write one line a step.
  EXPECT_LT(took, uint64_t(kLines + 20) * 20u * 2u) << "the members were held back";
  EXPECT_EQ(scene.ReportOf(kMacA)["log"].size(), size_t(kLines));
  EXPECT_EQ(scene.ReportOf(kMacB)["log"].size(), size_t(kLines));
  EXPECT_NE(scene.terminal.out.text.find(" lines left out here: the output did not keep up]\n"), std::string::npos);
  EXPECT_NE(scene.terminal.out.text.find(std::string(kMacB) + "\t0\tcompleted\n"), std::string::npos)
      << "the summary is never left out";
}

// On a terminal of 60 by 8: a block of at most 7 lines (the rest counted), rows cut to the width,
// at most five redraws a second, and what the LAN sent (a name with an escape in it) harmless.
TEST(SiteRun, TheLiveBlockFitsTheTerminalRedrawsAtMostFiveTimesASecondAndShowsNoControlCharacter) {
  SiteScene scene;
  scene.console.outputIsTerminal = true;
  scene.console.errorIsTerminal = true;
  scene.terminal.columns = 60;
  scene.terminal.rows = 8;
  std::vector<std::string> macs;
  for (int i = 1; i <= 12; ++i) {
    char mac[13];
    std::snprintf(mac, sizeof mac, "0050C20001%02d", i);
    macs.push_back(mac);
    Script script{Write(Listed(mac, "PD10\033[2J\033]0;owned\007")), Write(Started())};
    for (int line = 0; line < 40; ++line) script.push_back(Write(Log("step " + std::to_string(line) + "\033[1A")));
    script.push_back(Write(Result(0, "completed")));
    script.push_back(End(0));
    scene.scripts[mac] = script;
  }
  const uint64_t before = scene.world.NowMs();
  EXPECT_EQ(scene.Upgrade(scene.Options(macs, 12)), kExitCompleted);
  const uint64_t took = scene.world.NowMs() - before;

  // Our own sequences: the block's erase ("ESC[nA CR ESC[J").
  std::string text = scene.terminal.out.text;
  int blocks = 0;
  for (size_t at = 0; (at = text.find("\033[", at)) != std::string::npos;) {
    const size_t end = text.find("A\r\033[J", at);
    ASSERT_NE(end, std::string::npos) << "an escape that is not the block's own: " << text.substr(at, 20);
    const int lines = std::stoi(text.substr(at + 2, end - at - 2));
    EXPECT_LE(lines, 7) << "a block taller than the terminal leaves debris when it is erased";
    text.erase(at, end + 5 - at);
  }
  for (size_t at = 0; (at = text.find("-- ", at)) != std::string::npos; at += 3) ++blocks;
  EXPECT_EQ(text.find('\033'), std::string::npos) << "an escape from the LAN reached the terminal";
  EXPECT_EQ(text.find('\007'), std::string::npos);
  for (const std::string& line : SplitLines(text)) EXPECT_LE(line.size(), 59u) << line;
  EXPECT_NE(text.find("more running"), std::string::npos) << "the rows the terminal cannot hold are counted";
  EXPECT_LE(blocks, int(took / 200) + 2) << "redrawn " << blocks << " times in " << took << " ms";
  EXPECT_GE(blocks, 2);
}

// The relay binds port 444 in the parent: when it cannot, the person is told once, in the words a
// lone upgrade uses, whose member's probe found it out.
TEST(SiteRun, ARelayThatCannotBindPort444SaysSoOnceInTheWordsOfALoneUpgrade) {
  SiteScene scene;
  const platform::Socket holder = platform::OpenUdp();
  ASSERT_EQ(platform::Bind(holder, platform::Endpoint{ControllerSite::kPcAddress, 444}), 0);
  // Each member probes once through the relay, as its discovery socket does, with the run's secret.
  scene.members.onStart = [&scene](const std::string& mac, ScriptedMember& member) {
    const uint16_t relayPort = uint16_t(std::stoi(member.args.back()));
    auto sent = std::make_shared<bool>(false);
    Script script = Completes(mac);
    Play(member, script);
    auto play = member.onRead;
    member.onRead = [relayPort, sent, play, mac](ScriptedMember& m) {
      if (!*sent) {
        *sent = true;
        fleet::RelayDatagram probe;
        probe.kind = fleet::RelayKind::kSend;
        ASSERT_EQ(fleet::ParseSecret(platform::EnvironmentValue(fleet::kRelaySecretVariable), &probe.secret), 1);
        probe.listener = 1;
        probe.local = ControllerSite::kPcAddress;
        probe.localPort = 444;
        probe.peer = platform::Endpoint{platform::kBroadcastAddress, 444};
        probe.mac = mac;
        probe.payload = ProbeBytes();
        const std::vector<uint8_t> bytes = fleet::EncodeRelayDatagram(probe);
        const platform::Socket s = platform::OpenUdp();
        platform::SendTo(s, bytes.data(), int(bytes.size()), platform::Endpoint{platform::MakeAddress(127, 0, 0, 1), relayPort});
        platform::Close(s);
      }
      play(m);
    };
  };
  EXPECT_EQ(scene.Upgrade(scene.Options({kMacA, kMacB})), kExitCompleted);
  const std::string told = "bsplift: port 444 on 192.168.1.10 is in use by another program (ss -ulpn 'sport = :444' "
                           "names it); discovery goes on from a port the system picks, where only controllers that "
                           "answer to the probe's own port are heard\n";
  EXPECT_EQ(scene.terminal.err.text, told) << "once, though both members probed";
  platform::Close(holder);
}

// --verify, even of one controller, runs members: each reads its files back and tells each file in
// its event stream. A member's "not verified" is the run's exit code; without --verify no member
// is asked to read back.
TEST(SiteRun, VerifyRunsEvenOneControllerAsAMemberThatReadsItsFilesBack) {
  const std::string notVerified = "not verified: 1 file differs, 0 missing; the upgrade script was not started";
  const struct {
    const char* name;
    std::vector<std::string> macs;
    bool verify;
    int code;
  } cases[] = {
      {"one controller read back", {kMacA}, true, kExitNotVerified},
      {"two controllers read back", {kMacA, kMacB}, true, kExitNotVerified},
      {"two controllers without --verify", {kMacA, kMacB}, false, kExitCompleted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SiteScene scene;
    if (c.verify) {
      scene.scripts[kMacA] = {Write(Listed(kMacA)), Write(Started()), Write(Log("ERROR: " + notVerified)),
                              Write(Result(kExitNotVerified, notVerified)), End(kExitNotVerified)};
    }
    UpgradeOptions options = scene.Options(c.macs);
    options.verify = c.verify;
    EXPECT_EQ(scene.Upgrade(options), c.code);
    EXPECT_EQ(scene.members.launched, c.macs);
    for (const std::string& mac : c.macs) {
      const std::vector<std::string>& args = scene.members[mac].args;
      EXPECT_EQ(std::count(args.begin(), args.end(), "--verify"), c.verify ? 1 : 0) << mac;
    }
    if (c.macs.size() > 1) {
      EXPECT_NE(scene.Out().find(std::string(kMacA) + "\t" + std::to_string(c.code) + "\t" +
                                 (c.verify ? notVerified : "completed")),
                std::string::npos)
          << scene.Out();
    }
  }
}

TEST(SiteRun, CtrlZAndWhatMembersSayOnStderrAreToldToThePerson) {
  SiteScene scene;
  scene.scripts[kMacA] = {Write(Listed(kMacA)), Until([&](ScriptedMember& m) {
                            scene.terminal.suspends = 1;
                            m.WriteError("terminate called after throwing an instance of 'std::bad_alloc'\n");
                            return true;
                          }),
                          End(134)};
  EXPECT_EQ(scene.Upgrade(scene.Options({kMacA, kMacB})), kExitFailed);
  const std::string err = scene.terminal.err.text;
  EXPECT_NE(err.find("bsplift: a site run does not pause"), std::string::npos) << err;
  EXPECT_NE(err.find(std::string("bsplift: ") + kMacA + ": terminate called after throwing an instance of 'std::bad_alloc'"),
            std::string::npos)
      << err;
}

}  // namespace

// The canary is looked for by the run itself after its soak, through the shared discovery: the
// simulated controller answers the run's own probe, and only then does the next one start. One
// that fails halts the rollout as it happens, and the record says why.
TEST(SiteRun, TheRestWaitForTheCanaryToBeHeardAgainAndAFailedCanaryHaltsTheRollout) {
  for (const bool canaryFails : {false, true}) {
    SCOPED_TRACE(canaryFails ? "the canary fails" : "the canary completes");
    SiteScene scene;
    if (canaryFails) {
      scene.scripts[kMacA] = {Write(Listed(kMacA)), Write(Started()), Write(Log("ERROR: Upgrade FAILED")),
                              Write(Result(kExitFailed, "upgrade failed")), End(kExitFailed)};
    }
    UpgradeOptions options = scene.WithReport(scene.Options({kMacA, kMacB, kMacC}, 2));
    options.canary = 1;
    options.canarySoakSeconds = 5;
    const uint32_t start = platform::GetTickCount();
    EXPECT_EQ(scene.Upgrade(options), canaryFails ? kExitFailed : kExitCompleted);
    const Json report = scene.Report();
    if (canaryFails) {
      EXPECT_EQ(scene.members.launched, (std::vector<std::string>{kMacA}));
      const std::string reason = std::string("canary ") + kMacA + " did not complete";
      EXPECT_NE(scene.Err().find("bsplift: rollout halted: " + reason + "\n"), std::string::npos) << scene.Err();
      EXPECT_EQ(report["halted"]["reason"], reason);
      EXPECT_EQ(scene.ReportOf(kMacB)["exit"], kExitSkipped);
      EXPECT_EQ(scene.ReportOf(kMacC)["result"], "skipped: " + reason);
    } else {
      EXPECT_EQ(scene.members.launched, (std::vector<std::string>{kMacA, kMacB, kMacC}));
      EXPECT_GE(platform::MsSince(start), 5000u) << "not before the soak was over";
      const Json a = scene.ReportOf(kMacA);
      EXPECT_EQ(a["log"].back().get<std::string>().rfind("bsplift: canary: listed again ", 0), 0u) << a.dump(1);
      EXPECT_TRUE(report["halted"].is_null());
    }
    EXPECT_EQ(report["options"]["canary"], 1);
    EXPECT_EQ(report["options"]["canarySoak"], 5);
  }
}

// --expect: the listing ends as soon as the site is all there, and a site short of it is refused
// before the warning, naming what was listed.
TEST(SiteRun, ExpectWaitsForTheWholeSiteAndRefusesToStartWhenItIsShort) {
  for (const uint32_t expect : {1u, 2u}) {
    SCOPED_TRACE(expect);
    SiteScene scene;
    UpgradeOptions options = scene.Options({});
    options.all = true;
    options.waitSeconds = 30;
    options.expect = expect;
    const uint32_t start = platform::GetTickCount();
    if (expect == 1) {
      EXPECT_EQ(scene.Upgrade(options), kExitCompleted);
      EXPECT_LT(platform::MsSince(start), 10000u) << "the listing ended once the one expected was listed";
      EXPECT_EQ(scene.members.launched, (std::vector<std::string>{"00:50:C2:00:00:01"}));
    } else {
      EXPECT_EQ(scene.Upgrade(options), kExitNotListed);
      EXPECT_GE(platform::MsSince(start), 30000u);
      EXPECT_TRUE(scene.members.launched.empty());
      EXPECT_NE(scene.Err().find("bsplift: upgrade: only 1 of 2 controllers listed:\n  00:50:C2:00:00:01\n"),
                std::string::npos)
          << scene.Err();
      EXPECT_EQ(scene.Err().find(kUpgradeWarning), std::string::npos) << "no warning for a site that is short";
    }
  }
}

// A retry runs again exactly what an earlier run did not complete, and its report is the site's
// whole record; what it cannot trust it refuses before anything goes on the network.
TEST(SiteRun, RetryRunsWhatTheReportDidNotCompleteAndCarriesTheRestOver) {
  SiteScene scene;
  // The first run: B fails, and C is skipped once one failure was one too many.
  scene.scripts[kMacB] = {Write(Listed(kMacB)), Write(Started()), Write(Result(kExitFailed, "upgrade failed")),
                          End(kExitFailed)};
  UpgradeOptions first = scene.WithReport(scene.Options({kMacA, kMacB, kMacC}));
  first.maxFailed = 1;
  EXPECT_EQ(scene.Upgrade(first), kExitFailed);
  EXPECT_EQ(scene.ReportOf(kMacC)["exit"], kExitSkipped);
  const std::string r1 = scene.site.Base() + "/pc/r1.json";
  std::filesystem::copy_file(scene.ReportPath(), r1);

  // Refused before anything starts.
  const std::string notReport = scene.site.Base() + "/pc/not-a-report.json";
  std::ofstream(notReport) << "{\"controllers\": []}";
  const struct {
    const char* name;
    std::string path;
    std::string says;
  } refusals[] = {
      {"no such file", scene.site.Base() + "/pc/none.json", "bsplift: upgrade: cannot read "},
      {"not a report", notReport, " is not a bsplift report: "},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    scene.members.launched.clear();
    scene.err.str("");
    UpgradeOptions retry = scene.Options({});
    retry.retryPath = r.path;
    EXPECT_EQ(scene.Upgrade(retry), kExitUsage);
    EXPECT_NE(scene.Err().find(r.says), std::string::npos) << scene.Err();
    EXPECT_TRUE(scene.members.launched.empty());
  }

  // The retry, its report written over the one it retries.
  scene.scripts.erase(kMacB);
  scene.members.launched.clear();
  UpgradeOptions retry = scene.Options({});
  retry.retryPath = scene.ReportPath();
  retry.reportPath = scene.ReportPath();
  EXPECT_EQ(scene.Upgrade(retry), kExitCompleted);
  EXPECT_EQ(scene.members.launched, (std::vector<std::string>{kMacB, kMacC}));
  const Json report = scene.Report();
  EXPECT_EQ(report["options"]["retry"], scene.ReportPath());
  ASSERT_EQ(report["controllers"].size(), 3u);
  EXPECT_EQ(report["controllers"][0]["mac"], kMacA);
  EXPECT_EQ(report["controllers"][0]["carried"], true);
  EXPECT_EQ(report["controllers"][0]["exit"], 0);
  for (const char* mac : {kMacB, kMacC}) {
    EXPECT_EQ(scene.ReportOf(mac)["exit"], 0) << mac;
    EXPECT_EQ(scene.ReportOf(mac)["carried"], false) << mac;
  }

  // Nothing left to do.
  scene.members.launched.clear();
  EXPECT_EQ(scene.Upgrade(retry), kExitCompleted);
  EXPECT_TRUE(scene.members.launched.empty());
  EXPECT_NE(scene.Err().find("bsplift: nothing to retry: every controller in " + scene.ReportPath() + " completed\n"),
            std::string::npos);

  // The first report again, once the payload moved on: a retry would send other files than the
  // run it finishes.
  scene.site.WritePayload("c.bin", PatternBytes(20, 3));
  retry.retryPath = r1;
  EXPECT_EQ(scene.Upgrade(retry), kExitUsage);
  EXPECT_NE(scene.Err().find("bsplift: upgrade: the payload is not the one " + r1 +
                             " records: BSP/UPGRADE\\c.bin is here and not in the report\n"),
            std::string::npos)
      << scene.Err();
  EXPECT_TRUE(scene.members.launched.empty());
}
