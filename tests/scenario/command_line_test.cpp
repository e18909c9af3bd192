// The commands `list` and `upgrade` inside the simulated LAN: what they print, what they answer, and
// the exit code a script gets, for each way an upgrade can end.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "app/main_dialog.h"
#include "cli/check_command.h"
#include "cli/console.h"
#include "fleet/exit_codes.h"
#include "cli/list_command.h"
#include "cli/upgrade_command.h"
#include "cli/upgrade_events.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "tests/scenario/upgrade_lines.h"
#include "tests/support/controller_site.h"
#include "tests/support/test_world.h"

namespace {

using namespace testing_support;

// The same controller as the plain MAC, as typed with dashes and lower case, and as `list` prints
// it: colons, the address padded, the model.
constexpr char kMac[] = "0050C2000001";
constexpr char kMacTyped[] = "00-50-c2-00-00-01";
constexpr char kListed[] = "00:50:C2:00:00:01\t   192.168.1.20\tPD10";

// One site with a PD10 (type 8, subtype 10) controller and a payload of two files, and a console
// whose streams the test reads.
class CommandSite {
 public:
  // Both streams go to string buffers the test reads; Ctrl-C counts as pressed once stdout holds
  // `interruptAt`, never while it is empty, and each time the upgrade dialog is shown or hidden is
  // recorded.
  CommandSite() : site(world) {
    site.MakePd10WithTwoFiles(kMac);
    console.out = &out;
    console.err = &err;
    console.interrupted = [this] { return interruptAt.empty() ? false : Printed(interruptAt); };
    console.upgradeShown = [this](bool shown) { upgradeShown.push_back(shown); };
  }

  // Five seconds of discovery bound the wait for the listed MACs, which the "not listed within 5
  // s" messages echo.
  int Upgrade(std::vector<std::string> macs, bool yes = true) {
    StartOnce();
    UpgradeOptions options;
    options.macs = std::move(macs);
    options.yes = yes;
    options.waitSeconds = 5;
    return RunUpgrade(options, console);
  }

  // A second command on the same site, as a check after an upgrade, reuses the controller already
  // started.
  void StartOnce() {
    if (started) return;
    started = true;
    EXPECT_EQ(site.Start(), 1);
  }

  // The console claims a terminal, and every prompt read returns `answer` at once.
  void TypeAtTerminal(const std::string& answer) {
    console.inputIsTerminal = true;
    console.readLine = [answer](std::string* line) {
      *line = answer;
      return true;
    };
  }

  // Searches all of stdout so far, so an interrupt keyed to a text stays seen from its first
  // appearance on.
  bool Printed(const std::string& text) const { return out.str().find(text) != std::string::npos; }

  int Check(std::vector<std::string> macs, bool json = false) {
    StartOnce();
    CheckOptions options;
    options.macs = std::move(macs);
    options.waitSeconds = 5;
    options.json = json;
    return RunCheck(options, console);
  }

  // Fails the test when the controller was asked anything but what a check may ask: the login
  // (14, 27), the system information (8120) and file comparisons (14030), of which it counts.
  int ComparisonsAsked() const {
    int comparisons = 0;
    for (int code : site.RequestCodes()) {
      EXPECT_TRUE(code == 14 || code == 27 || code == 8120 || code == 14030) << "request " << code;
      comparisons += code == 14030;
    }
    EXPECT_TRUE(site.CommandsReceived().empty()) << "a check runs no shell line";
    return comparisons;
  }

  int List(ListOptions options) {
    StartOnce();
    return RunList(options, console);
  }

  TestWorld world;
  ControllerSite site;
  bool started = false;
  std::ostringstream out;
  std::ostringstream err;
  Console console;
  std::string interruptAt;  // stdout text after which a Ctrl-C is seen
  // Set by the connection-lost case so that the drop is armed on the first matching log line only.
  bool dropped = false;
  std::vector<bool> upgradeShown;
};

TEST(CommandLine, AnUpgradePrintsEachLogLineOnceInItsFinalFormAndExitsZero) {
  CommandSite t;
  auto& site = t.site;
  site.OnLog([&](const std::string& line) {
    // An earlier run left b.bin on the controller: it is skipped, and said so once.
    if (line.find("[mkdir /MIRU/BSP/UPGRADE] created") != std::string::npos) site.WriteOnController("b.bin", PatternBytes(10, 2));
  });
  // Started with the dashed, lower-case MAC to show that form finds the controller too.
  EXPECT_EQ(t.Upgrade({kMacTyped}), kExitCompleted);

  Lines expected = Opening("PD10 (Linux i.MX53)");
  Append(expected, ShellsAnswered(1, 5));
  Append(expected, FilesInOrder(site.PayloadOrder(), "b.bin"));
  Append(expected, ShellsAnswered(6, 7));
  Append(expected, ReturnSeenAndCompleted());
  EXPECT_EQ(SplitLines(t.out.str()), expected);
  EXPECT_EQ(t.err.str(), std::string(kUpgradeWarning) + "\n") << "the warning goes to stderr even when --yes answers it";
  EXPECT_EQ(site.StoredOnController("a.bin"), PatternBytes(150000, 1));
  EXPECT_EQ(t.upgradeShown, (std::vector<bool>{true, false})) << "Ctrl-C is soft exactly while the dialog is open";
}

TEST(CommandLine, EachWayAnUpgradeEndsHasItsOwnExitCodeAndSaysWhy) {
  struct Case {
    const char* name;
    std::function<void(CommandSite&)> arrange;
    std::vector<std::string> macs;
    bool yes;
    int code;
    const char* lastLine;      // of stdout; "" when nothing was printed
    const char* stderrSays;    // a part of stderr
  };
  const Case cases[] = {
      {"not listed", [](CommandSite&) {}, {"0050C2000009"}, true, kExitNotListed, "",
       "bsplift: 0050C2000009 was not listed within 5 s\n"},
      {"no terminal, no --yes", [](CommandSite&) {}, {kMac}, false, kExitDeclined, "",
       "No terminal to answer on: taken as No (--yes answers Yes).\nbsplift: 0050C2000001: the warning was answered No\n"},
      {"typed no", [](CommandSite& t) { t.TypeAtTerminal("n"); }, {kMac}, false, kExitDeclined, "", "? [y/N] "},
      {"login refused", [](CommandSite& t) { t.site.Config().acceptedKinds = {42}; }, {kMac}, true, kExitNoUpgrade, "",
       "bsplift: 0050C2000001: no upgrade began: the login to 192.168.1.20:7000 failed (as type 1 and as type 9)\n"},
      {"no system information", [](CommandSite& t) { t.site.Config().faults.ignoredCodes = {8120}; }, {kMac}, true,
       kExitNoUpgrade, "",
       "bsplift: 0050C2000001: no upgrade began: 192.168.1.20:7000 did not answer the system information request\n"},
      {"a file refused", [](CommandSite& t) { t.site.Config().faults.refusedFiles = {"BSP/UPGRADE\\a.bin"}; }, {kMac},
       true, kExitFailed, kRunFailed, ""},
      {"Ctrl-C mid-run", [](CommandSite& t) { t.interruptAt = "Checking File"; }, {kMac}, true, kExitNotSuccessful,
       nullptr, kUpgradeNotSuccessful},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandSite t;  // a fresh site per case
    c.arrange(t);
    EXPECT_EQ(t.Upgrade(c.macs, c.yes), c.code);
    Lines printed = SplitLines(t.out.str());
    // A null lastLine leaves stdout's last line unchecked; "" requires stdout to be empty.
    if (c.lastLine) {
      EXPECT_EQ(printed.empty() ? "" : printed.back(), c.lastLine);
    }
    // An empty stderrSays is found at position 0 of any text, so such a case puts no demand on
    // stderr.
    EXPECT_NE(t.err.str().find(c.stderrSays), std::string::npos) << t.err.str();
    // No case here completes, so the completion line must be absent every time.
    EXPECT_EQ(t.Printed(kRunCompleted), c.code == kExitCompleted);
  }
}

TEST(CommandLine, TheCommandEndsAsSoonAsTheLastControllerHasItsOutcome) {
  CommandSite t;
  uint32_t answeredAt = 0;
  // The answer is No, typed at a terminal, and the virtual time of typing it is kept.
  t.console.inputIsTerminal = true;
  t.console.readLine = [&](std::string* line) {
    answeredAt = platform::GetTickCount();
    *line = "n";
    return true;
  };
  EXPECT_EQ(t.Upgrade({kMac}, false), kExitDeclined);
  EXPECT_GT(answeredAt, 0u);
  // Virtual time has not moved since the answer, so the command returned without waiting for
  // anything more.
  EXPECT_EQ(platform::GetTickCount(), answeredAt) << "not at the main dialog's next discovery tick";
}

TEST(CommandLine, UpgradeRefusesAPayloadRootWithoutTheUpgradeFolderBeforeConnecting) {
  CommandSite t;
  // Without its upgrade folder the payload root is a usage error, found before discovery or any
  // request.
  std::filesystem::remove_all(t.site.PayloadFolder());
  EXPECT_EQ(t.Upgrade({kMac}), kExitUsage);
  EXPECT_EQ(t.out.str(), "");
  EXPECT_NE(t.err.str().find("there is no BSP/UPGRADE folder in "), std::string::npos) << t.err.str();
  // No logged request line means the controller was never asked anything.
  EXPECT_TRUE(t.site.LogLinesWith("request").empty()) << "nothing was asked of the controller";
}

// A file the announcement cannot hold would fail the upgrade halfway (a sparse file: nothing of it
// is read).
TEST(CommandLine, UpgradeAndCheckRefuseAPayloadFileTooLargeToAnnounceBeforeConnecting) {
  for (const char* verb : {"upgrade", "check"}) {
    SCOPED_TRACE(verb);
    CommandSite t;
    // An empty file stretched to INT32_MAX + 1, 2147483648 bytes, one more than a 32-bit signed
    // size can announce.
    t.site.WritePayload("huge.bin", {});
    std::filesystem::resize_file(t.site.PayloadFolder() + "/huge.bin", uint64_t{INT32_MAX} + 1);
    EXPECT_EQ(std::string(verb) == "upgrade" ? t.Upgrade({kMac}) : t.Check({kMac}), kExitUsage);
    EXPECT_EQ(t.out.str(), "");
    EXPECT_EQ(t.err.str(), std::string("bsplift: ") + verb +
                               ": BSP/UPGRADE/huge.bin is 2147483648 bytes; a file sent to a controller may hold at "
                               "most 2147483647 bytes\n");
    EXPECT_TRUE(t.site.LogLinesWith("request").empty()) << "nothing was asked of the controller";
  }
}

TEST(CommandLine, TheBarsAreDrawnOnStderrOnlyWhenItIsATerminal) {
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    CommandSite t;
    // Only the terminal flag of stderr changes between the two runs.
    t.console.errorIsTerminal = terminal;
    EXPECT_EQ(t.Upgrade({kMac}), kExitCompleted);
    EXPECT_EQ(t.err.str().find("total [") != std::string::npos, terminal);
    if (terminal) {
      // A full bar: 30 marks at 100%.
      EXPECT_NE(t.err.str().find("total [##############################] 100%"), std::string::npos);
      // The last four bytes, a carriage return and the erase-to-end-of-line escape, clear the bar
      // line.
      EXPECT_EQ(t.err.str().substr(t.err.str().size() - 4), "\r\033[K") << "the bars are wiped when the dialog ends";
    }
    EXPECT_EQ(t.out.str().find('\r'), std::string::npos) << "stdout holds the log lines only";
  }
}

// What a reader at the other end of a member's pipe gets: each line with the virtual time at which
// it was written.
class TimedLines : public std::streambuf {
 public:
  struct Line {
    std::string text;
    uint32_t tick;
  };
  std::vector<Line> lines;

 protected:
  // A default streambuf has no put buffer, so every character arrives here one at a time; a
  // newline closes the pending text as a line stamped with the current virtual tick, eof is
  // ignored, and text after the last newline never becomes a line.
  int overflow(int c) override {
    if (c == '\n') {
      lines.push_back(Line{pending, platform::GetTickCount()});
      pending.clear();
    } else if (c != traits_type::eof()) {
      pending += char(c);
    }
    return c;
  }

 private:
  std::string pending;
};

TEST(CommandLine, AnUpgradeWithEventsWritesTheWholeRunAsOneJsonObjectALine) {
  CommandSite t;
  auto& site = t.site;
  site.OnLog([&](const std::string& line) {
    if (line.find("[mkdir /MIRU/BSP/UPGRADE] created") != std::string::npos) {
      site.WriteOnController("b.bin", PatternBytes(10, 2));
    }
  });
  // Events go to stdout, so each line the stream collects must be one JSON object.
  TimedLines stream;
  std::ostream events(&stream);
  t.console.out = &events;
  // Starting first lets c.bin join the payload after the site is up and the link be slowed on its
  // host.
  t.StartOnce();
  // c.bin takes 3 s, far more than the connection's window holds: its bar moves with every chunk.
  site.WritePayload("c.bin", PatternBytes(1500000, 3));
  // A slower link for the controller's host, so that c.bin's 1500000 bytes take the three seconds
  // the comment above counts on.
  t.world.SetLinkRate(site.Host(), 500);
  UpgradeOptions options;
  options.macs = {kMacTyped};
  options.yes = true;
  options.waitSeconds = 5;
  options.events = true;
  EXPECT_EQ(RunUpgrade(options, t.console), kExitCompleted);

  using Json = nlohmann::ordered_json;
  std::vector<Json> read;
  // A line that is not JSON makes parse throw, which fails the test.
  for (const TimedLines::Line& line : stream.lines) read.push_back(Json::parse(line.text));
  // At least listed, box, started and result.
  ASSERT_GE(read.size(), 4u);
  EXPECT_EQ(read[0], (Json{{"event", "listed"}, {"mac", "00:50:C2:00:00:01"}, {"address", "192.168.1.20"}, {"port", 7000},
                           {"model", "PD10"}, {"type", 8}, {"subtype", 10}, {"line", kListed}}));
  EXPECT_EQ(read[1], (Json{{"event", "box"}, {"text", kUpgradeWarning}, {"answer", "yes"}}));
  EXPECT_EQ(read[2], (Json{{"event", "started"}}));
  Json files = Json::array();
  for (const std::string& name : site.PayloadOrder()) {
    // b.bin was already on the controller when the upgrade compared it, so it alone is unchanged.
    files.push_back(Json{{"path", "BSP/UPGRADE\\" + name}, {"verdict", name == "b.bin" ? "unchanged" : "sent"}});
  }
  EXPECT_EQ(read.back(), (Json{{"event", "result"}, {"exit", 0}, {"result", "completed"}, {"files", files}}));

  // Between the start and the result: the log exactly as a plain upgrade prints it, the bars, and
  // each file's verdict as its step decides it: before the next file's first line.
  Lines log;
  std::vector<uint32_t> barsAt;
  Json lastBars;
  Json told = Json::array();
  // Entries 3 up to the one before last lie between started and result; `stream.lines[i]` and
  // `read[i]` are the same line, so its tick can be looked up.
  for (size_t i = 3; i + 1 < read.size(); ++i) {
    const std::string kind = read[i]["event"];
    if (kind == "log") {
      log.push_back(read[i]["line"]);
      for (size_t k = 0; k < files.size(); ++k) {
        // A prefix test: when file k's Checking File line shows, the verdicts of files 0 to k-1
        // must already be out.
        if (log.back().rfind("Checking File: " + files[k]["path"].get<std::string>(), 0) == 0) {
          EXPECT_GE(told.size(), k) << "the files before it are told by the time " << log.back() << " shows";
        }
      }
    } else if (kind == "bars") {
      barsAt.push_back(stream.lines[i].tick);
      lastBars = read[i];
    } else if (kind == "file") {
      told.push_back(Json{{"path", read[i]["path"]}, {"verdict", read[i]["verdict"]}});
    } else {
      ADD_FAILURE() << "unexpected " << stream.lines[i].text;
    }
  }
  EXPECT_EQ(told, files) << "each file told once, as decided, in the plan's order";
  Lines expected = Opening("PD10 (Linux i.MX53)");
  Append(expected, ShellsAnswered(1, 5));
  Append(expected, FilesInOrder(site.PayloadOrder(), "b.bin"));
  Append(expected, ShellsAnswered(6, 7));
  Append(expected, ReturnSeenAndCompleted());
  EXPECT_EQ(log, expected);
  ASSERT_GE(barsAt.size(), 3u) << "the bars move during a run of several seconds";
  // The last is written as the dialog closes, whenever that is; the others keep the pace.
  for (size_t i = 1; i + 1 < barsAt.size(); ++i) {
    // Each pair of bars events but the last is at least the period apart in virtual time.
    EXPECT_GE(platform::ElapsedMs(barsAt[i], barsAt[i - 1]), kBarsEventPeriodMs) << "bars " << i;
  }
  // The final bars event shows the total at 100.
  EXPECT_EQ(lastBars["total"], 100);
  EXPECT_EQ(t.err.str(), "") << "the events hold everything; stderr stays quiet";
  EXPECT_EQ(t.upgradeShown, (std::vector<bool>{true, false})) << "Ctrl-C is soft exactly while the dialog is open";
}

TEST(CommandLine, ListPrintsTheDeviceLinesOrJsonUnderTheFilterAndViewAskedFor) {
  struct Case {
    const char* name;
    ListOptions options;
    std::string expected;
  };
  ListOptions plain;
  ListOptions pd2;
  // A PD2 filter leaves the PD10 out, so nothing is printed.
  pd2.filter = "PD2";
  ListOptions diagnostic;
  // The diagnostic view puts type and subtype first in hex: 8 as 0x08 and 10 as 0x0A.
  diagnostic.diagnostic = true;
  const Case cases[] = {
      {"plain", plain, std::string(kListed) + "\n"},
      {"another product line", pd2, ""},
      {"diagnostic", diagnostic, "Type: 0x08 SubType: 0x0A\t00:50:C2:00:00:01\t   192.168.1.20\tPD10\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandSite t;
    EXPECT_EQ(t.List(c.options), kExitCompleted);
    EXPECT_EQ(t.out.str(), c.expected);
    EXPECT_EQ(t.err.str(), "");
  }

  CommandSite t;
  ListOptions json;
  json.json = true;
  EXPECT_EQ(t.List(json), kExitCompleted);
  nlohmann::ordered_json expected = nlohmann::ordered_json::array();
  expected.push_back({{"mac", "00:50:C2:00:00:01"}, {"address", "192.168.1.20"}, {"port", 7000}, {"type", 8},
                      {"subtype", 10}, {"model", "PD10"}, {"name", "CONTROLLER"}, {"line", kListed}});
  EXPECT_EQ(nlohmann::ordered_json::parse(t.out.str()), expected);
  // The first quote in the output opens the "mac" key, so mac is the first key written.
  EXPECT_EQ(t.out.str().find("\"mac\""), t.out.str().find('"')) << "keys in the documented order";
}

TEST(CommandLine, APort444HeldByAnotherProgramIsSaidOnceAndControllersAreStillListed) {
  CommandSite t;
  // Another socket holds UDP port 444 on the PC's address for the whole listing.
  platform::Socket holder = platform::OpenUdp();
  ASSERT_EQ(platform::Bind(holder, platform::Endpoint{ControllerSite::kPcAddress, 444}), 0);
  ListOptions options;
  options.seconds = 4;
  EXPECT_EQ(t.List(options), kExitCompleted);
  EXPECT_EQ(t.out.str(), std::string(kListed) + "\n") << "the answer comes back to the probe's own port";
  EXPECT_EQ(t.err.str(),
            "bsplift: port 444 on 192.168.1.10 is in use by another program (ss -ulpn 'sport = :444' names it); "
            "discovery goes on from a port the system picks, where only controllers that answer to the probe's own "
            "port are heard\n");
  // Released only after the list has run.
  platform::Close(holder);
}

// ---------------------------------------------------------------------------------------------
// check

constexpr char kCheckHeader[] =
    "00:50:C2:00:00:01  192.168.1.20:7000  PD10\n"
    "System Type: PD10 (Linux i.MX53) (type 8, subtype 10)\n"
    "System Information: CONTROLLER\n";

// One line per planned file, in the order the upgrade would take them.
std::string CheckLines(const std::vector<std::string>& order, const std::map<std::string, std::string>& lines) {
  // `at` throws for a name missing from `lines`, so the map must hold a line for every planned
  // file.
  std::string text;
  for (const std::string& name : order) text += lines.at(name) + "\n";
  return text;
}

TEST(CheckCommand, TellsEachFileUnchangedDiffersOrMissingAndChangesNothingOnTheController) {
  CommandSite t;
  auto& site = t.site;
  site.WritePayload("c.bin", PatternBytes(300, 3));
  site.WritePayload("d.bin", PatternBytes(20, 4));
  site.WriteOnController("a.bin", PatternBytes(150000, 1));  // the same
  site.WriteOnController("b.bin", PatternBytes(10, 7));      // the same size, other bytes
  site.WriteOnController("d.bin", PatternBytes(25, 4));      // another size; c.bin is not there

  // Not every file is unchanged, so the check does not exit zero.
  EXPECT_EQ(t.Check({kMacTyped}), kExitFailed);

  const std::string expected =
      std::string(kCheckHeader) +
      CheckLines(site.PayloadOrder(),
                 {{"a.bin", "unchanged  BSP/UPGRADE\\a.bin  150000 bytes here"},
                  {"b.bin", "differs    BSP/UPGRADE\\b.bin  10 bytes here, 10 on the controller"},
                  {"c.bin", "missing    BSP/UPGRADE\\c.bin  300 bytes here"},
                  {"d.bin", "differs    BSP/UPGRADE\\d.bin  20 bytes here, 25 on the controller"}}) +
      "4 files: 1 unchanged, 2 differ, 1 missing\n";
  EXPECT_EQ(t.out.str(), expected);
  EXPECT_EQ(t.err.str(), "") << "no warning: nothing is upgraded";
  // One comparison per planned file, and no other request.
  EXPECT_EQ(t.ComparisonsAsked(), 4);
  // The check wrote nothing: the differing and missing files are as they were.
  EXPECT_EQ(site.StoredOnController("b.bin"), PatternBytes(10, 7));
  EXPECT_EQ(site.StoredOnController("d.bin"), PatternBytes(25, 4));
  EXPECT_FALSE(site.OnController("c.bin"));
}

TEST(CheckCommand, AfterAnUpgradeEveryFileIsUnchangedAndTheCheckExitsZero) {
  CommandSite t;
  EXPECT_EQ(t.Check({kMac}), kExitFailed) << "before: nothing is on the controller yet";
  EXPECT_EQ(t.Upgrade({kMac}), kExitCompleted);
  // Both streams are emptied so that only the second check's output is compared.
  t.out.str("");
  t.err.str("");
  EXPECT_EQ(t.Check({kMac}), kExitCompleted);
  const std::string lines = CheckLines(t.site.PayloadOrder(),
                                       {{"a.bin", "unchanged  BSP/UPGRADE\\a.bin  150000 bytes here"},
                                        {"b.bin", "unchanged  BSP/UPGRADE\\b.bin  10 bytes here"}});
  EXPECT_EQ(t.out.str(), kCheckHeader + lines + "2 files: 2 unchanged, 0 differ, 0 missing\n");
  EXPECT_EQ(t.err.str(), "");
}

TEST(CheckCommand, ComparesExactlyTheFilesTheUpgradesPlanWouldSend) {
  struct Case {
    const char* name;
    int type;
    int subtype;
    std::vector<std::string> planned;  // in payload order; empty: none
    const char* state;                 // of each planned file
    int comparisons;                   // asked of the controller
    const char* lastLine;
  };
  const Case cases[] = {
      // A WinCE controller takes of the DLLs only its TLS libraries.
      {"WinCE", 6, 0, {"a.bin", "b.bin", "vr_ssl.dll"}, "missing", 3, "3 files: 0 unchanged, 0 differ, 3 missing"},
      {"Linux", 8, 10, {"a.bin", "b.bin", "other.dll", "vr_ssl.dll"}, "missing", 4,
       "4 files: 0 unchanged, 0 differ, 4 missing"},
      // An edge controller takes no board support package: nothing to compare, nothing to send.
      {"edge", 2, 0, {}, "", 0, "0 files: this kind of controller takes no board support package"},
      // This PC as the target: the upgrade copies every file on the PC without asking, and so
      // the check asks nothing either.
      {"this PC", 100, 0, {"a.bin", "b.bin", "other.dll", "vr_ssl.dll"}, "copied", 0,
       "4 files: 0 unchanged, 0 differ, 0 missing, 4 copied on this PC without comparing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandSite t;
    t.site.Config().type = uint8_t(c.type);
    t.site.Config().subtype = uint8_t(c.subtype);
    // Two DLLs join the two payload files; which of the four a plan takes depends on the
    // controller's type.
    t.site.WritePayload("other.dll", PatternBytes(40, 5));
    t.site.WritePayload("vr_ssl.dll", PatternBytes(50, 6));
    const int code = t.Check({kMac});
    // An empty plan has nothing to miss, so it exits zero; every other case has files not yet on
    // the controller.
    EXPECT_EQ(code, c.planned.empty() ? kExitCompleted : kExitFailed) << t.err.str();
    std::vector<std::string> listed;
    for (const std::string& line : SplitLines(t.out.str())) {
      // A state padded to 11 columns and the folder prefix: "missing" and four spaces, then
      // BSP/UPGRADE\, as in the lines printed above.
      const std::string lead = std::string(c.state) + std::string(11 - std::strlen(c.state), ' ') + "BSP/UPGRADE\\";
      if (!c.planned.empty() && line.rfind(lead, 0) == 0) {
        // The name runs up to the next space.
        listed.push_back(line.substr(lead.size(), line.find(' ', lead.size()) - lead.size()));
      }
    }
    std::vector<std::string> expected;
    // The planned files, in payload order.
    for (const std::string& name : t.site.PayloadOrder()) {
      if (std::find(c.planned.begin(), c.planned.end(), name) != c.planned.end()) expected.push_back(name);
    }
    EXPECT_EQ(listed, expected);
    Lines printed = SplitLines(t.out.str());
    EXPECT_EQ(printed.empty() ? "" : printed.back(), c.lastLine);
    EXPECT_EQ(t.ComparisonsAsked(), c.comparisons);
  }
}

TEST(CheckCommand, EachWayACheckEndsHasItsExitCode) {
  struct Case {
    const char* name;
    std::function<void(CommandSite&)> arrange;
    std::vector<std::string> macs;
    int code;
    const char* stderrSays;
    const char* lastLine;  // of stdout
  };
  const Case cases[] = {
      {"not listed", [](CommandSite&) {}, {"0050C2000009"}, kExitNotListed,
       "bsplift: 0050C2000009 was not listed within 5 s\n", ""},
      {"login refused", [](CommandSite& t) { t.site.Config().acceptedKinds = {42}; }, {kMac}, kExitNoUpgrade,
       "bsplift: 00:50:C2:00:00:01: the login to 192.168.1.20:7000 failed (as type 1 and as type 9)\n",
       "no session: the login to 192.168.1.20:7000 failed (as type 1 and as type 9)"},
      {"no system information", [](CommandSite& t) { t.site.Config().faults.ignoredCodes = {8120}; }, {kMac},
       kExitNoUpgrade, "did not answer the system information request\n",
       "no session: 192.168.1.20:7000 did not answer the system information request"},
      // No answer is no copy as far as the upgrade goes: it would send the file.
      {"no answer to the comparisons", [](CommandSite& t) { t.site.Config().faults.ignoredCodes = {14030}; }, {kMac},
       kExitFailed, "", "2 files: 0 unchanged, 0 differ, 2 missing"},
      // The Linux client's login only: the check gets in on its second try, as an upgrade does.
      {"only the second login", [](CommandSite& t) { t.site.Config().acceptedKinds = {19}; }, {kMac}, kExitFailed, "",
       "2 files: 0 unchanged, 0 differ, 2 missing"},
      // The connection reset just after the first comparison's answer: that verdict stands, the
      // other file is not guessed at, and the check did not get through.
      {"the connection lost midway",
       [](CommandSite& t) {
         t.site.WriteOnController("a.bin", PatternBytes(150000, 1));
         t.site.WriteOnController("b.bin", PatternBytes(10, 2));
         // Only the first controller log line that begins with '#' and names a payload path arms
         // the drop; the number after the '#' picks the connection whose socket is cut.
         t.site.OnLog([&t](const std::string& line) {
           if (line[0] != '#' || line.find("BSP/UPGRADE\\") == std::string::npos || t.dropped) return;
           t.dropped = true;
           // The answer being sent is 16 bytes; the next one dies.
           t.world.DropAfterBytes(t.site.Controller().SocketOf(std::stoi(line.substr(1))), 17);
         });
       },
       {kMac}, kExitNoUpgrade, "bsplift: 00:50:C2:00:00:01: the controller closed the connection after 1 of 2 files\n",
       "connection lost after 1 of 2 files; 1 file: 1 unchanged, 0 differ, 0 missing"},
#ifndef _WIN32
      // A dangling link is listed but cannot be opened (Windows makes links for administrators only).
      {"a payload file that cannot be opened here",
       [](CommandSite& t) {
         // A link to a path that does not exist, so the file is listed in the folder but cannot be
         // read.
         std::filesystem::create_symlink("nowhere", t.site.PayloadFolder() + "/gone.bin");
       },
       {kMac}, kExitFailed, "", "3 files: 0 unchanged, 0 differ, 2 missing, 1 unreadable here"},
#endif
      {"no payload folder", [](CommandSite& t) { std::filesystem::remove_all(t.site.PayloadFolder()); }, {kMac},
       kExitUsage, "bsplift: check: there is no BSP/UPGRADE folder in ", ""},
      // The first code that is not 0, and every controller still checked.
      {"one of two not listed", [](CommandSite&) {}, {"0050C2000009", kMac}, kExitNotListed,
       "bsplift: 0050C2000009 was not listed within 5 s\n", "2 files: 0 unchanged, 0 differ, 2 missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandSite t;
    c.arrange(t);
    EXPECT_EQ(t.Check(c.macs), c.code);
    // Cases with "" for stderrSays accept any stderr.
    EXPECT_NE(t.err.str().find(c.stderrSays), std::string::npos) << t.err.str();
    Lines printed = SplitLines(t.out.str());
    EXPECT_EQ(printed.empty() ? "" : printed.back(), c.lastLine);
    // Called for its expectations on what was asked; the count is not needed.
    t.ComparisonsAsked();
  }
}

TEST(CheckCommand, ControlBytesFromTheControllerNeverReachTheTerminal) {
  CommandSite t;
  const std::string name = "HALL\x1b[2J\xc2\x9b\x07";  // ESC, the C1 CSI in UTF-8, BEL
  t.site.Config().name = name;
  EXPECT_EQ(t.Check({kMac}), kExitFailed);
  // The printable bytes of the name stay and the control ones print as '?', as the expected line
  // spells out.
  EXPECT_NE(t.out.str().find("System Information: HALL?[2J??\n"), std::string::npos) << t.out.str();
  t.out.str("");
  EXPECT_EQ(t.Check({kMac}, true), kExitFailed);
  EXPECT_EQ(nlohmann::ordered_json::parse(t.out.str())[0]["systemInformation"], name) << "JSON escapes them itself";
}

TEST(CheckCommand, JsonGivesOneObjectPerControllerWithEachFilesState) {
  CommandSite t;
  t.site.WriteOnController("b.bin", PatternBytes(10, 2));
  // The command's code is the first non-zero one in the order given: this controller's exit 1
  // comes before the unlisted one's 3.
  EXPECT_EQ(t.Check({kMac, "0050C2000009"}, true), kExitFailed);
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const std::string& name : t.site.PayloadOrder()) {
    if (name == "a.bin") {
      // A missing file has no "sum" key, and the controller's size and sum read -1 and 0.
      files.push_back({{"path", "BSP/UPGRADE\\a.bin"}, {"state", "missing"}, {"size", 150000},
                       {"controllerSize", -1}, {"controllerSum", 0}});
    } else {
      uint32_t sum = 0;
      // The sum the check reports is the plain total of the file's bytes.
      for (uint8_t byte : PatternBytes(10, 2)) sum += byte;
      files.push_back({{"path", "BSP/UPGRADE\\b.bin"}, {"state", "unchanged"}, {"size", 10}, {"sum", sum},
                       {"controllerSize", 10}, {"controllerSum", sum}});
    }
  }
  nlohmann::ordered_json expected = nlohmann::ordered_json::array();
  expected.push_back({{"mac", "00:50:C2:00:00:01"}, {"exit", 1}, {"address", "192.168.1.20"}, {"port", 7000},
                      {"type", 8}, {"subtype", 10}, {"model", "PD10"}, {"systemType", "PD10 (Linux i.MX53)"},
                      {"systemInformation", "CONTROLLER"}, {"files", files}, {"unchanged", 1}, {"differs", 0},
                      {"missing", 1}});
  // The unlisted controller keeps its MAC as typed.
  expected.push_back({{"mac", "0050C2000009"}, {"exit", 3}, {"error", "not listed within 5 s"}});
  EXPECT_EQ(nlohmann::ordered_json::parse(t.out.str()), expected);
}

}  // namespace
