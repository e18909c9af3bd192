// The shipped `bsplift list` on the private LAN of network namespaces (scripts/lan) while a host
// floods its discovery port: bsplift on host 1, three simulated controllers on hosts 2 to 4, and
// bsplift-flood on host 5 sending 10,000 datagrams a second to host 1's port 444 for the whole test,
// four in five of them answers as a controller would send them (random MACs, listed models), the
// rest malformed (other lengths, empty, a probe, 180 bytes of noise). The real controllers' lines
// must come out exactly as without the flood, and each run must end in its own time.
// Needs root; without it every test here is skipped with a message saying so. Nothing leaves the
// private bridge.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/built_programs.h"
#include "tests/support/file_bytes.h"
#include "tests/support/lan_suite.h"
#include "tests/support/namespace_lan.h"
#include "tests/support/text_lines.h"

namespace {

using testing_support::kBsplift;
using testing_support::kSimulator;
using testing_support::kFlooder;

namespace fs = std::filesystem;

using testing_support::StopProcess;
using testing_support::LanDeviceLine;
using testing_support::Lines;
using testing_support::SplitLines;

// How long a text awaited in a file may take; a list has half a minute more than it listens for,
// which no list that is not stuck needs.
constexpr double kTextSeconds = 30;
constexpr double kListSlackSeconds = 30;

constexpr int kBspliftHost = 1;
constexpr int kFloodHost = 5;
constexpr int kFloodPerSecond = 10000;
// Below this the flood was too thin for the test to say much; it is reported, not a goal.
constexpr double kLeastFloodPerSecond = 5000;

// A controller and the lines the list gives for it.
struct Controller : testing_support::LanController {
  std::string line;
  std::string diagnosticLine;
};

const Controller kR5{{2, "0050C2000300", "", 9, 16, 7002}, LanDeviceLine("00:50:C2:00:03:00", 2, "R5 (Extender)"),
                     "Type: 0x09 SubType: 0x10\t" + LanDeviceLine("00:50:C2:00:03:00", 2, "R5 (Extender)")};
const Controller kPd10{{3, "0050C2000100", "", 8, 10, 7003}, LanDeviceLine("00:50:C2:00:01:00", 3, "PD10"),
                       "Type: 0x08 SubType: 0x0A\t" + LanDeviceLine("00:50:C2:00:01:00", 3, "PD10")};
const Controller kPd2{{4, "0050C2000200", "", 1, 2, 7004}, LanDeviceLine("00:50:C2:00:02:00", 4, "PD2"),
                      "Type: 0x01 SubType: 0x02\t" + LanDeviceLine("00:50:C2:00:02:00", 4, "PD2")};
const Controller* const kControllers[] = {&kR5, &kPd10, &kPd2};

size_t CountOf(const Lines& lines, const std::string& line) {
  return size_t(std::count(lines.begin(), lines.end(), line));
}

// A line of one of the flood's well-formed answers: they come from hosts 100 to 249 of the LAN,
// where none of its hosts is (its noise lands there about once in thirty million).
bool IsFloodAnswerLine(const std::string& line) {
  // The address is the field before the model's, in either view.
  size_t modelTab = line.rfind('\t');
  size_t addressTab =
      modelTab == std::string::npos || modelTab == 0 ? std::string::npos : line.rfind('\t', modelTab - 1);
  if (addressTab == std::string::npos) return false;
  std::string address = line.substr(addressTab + 1, modelTab - addressTab - 1);
  address.erase(0, address.find_first_not_of(' '));
  const std::string lan = std::string(testing_support::kLanSubnet) + ".";
  if (address.compare(0, lan.size(), lan) != 0) return false;
  int last = std::atoi(address.c_str() + lan.size());
  return last >= 100 && last < 250;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

struct Finished {
  int code = -1;  // the exit code; minus the signal number when a signal ended it
  std::string out;
  std::string err;
  double seconds = 0;
};

class DiscoveryFloodOnLan : public testing_support::LanSuite<DiscoveryFloodOnLan> {
 public:
  static constexpr char kLanName[] = "fl";
  static constexpr int kLanHosts = 5;

 protected:
  void TearDown() override {
    for (pid_t pid : {bsplift, flooder}) StopProcess(pid, SIGKILL);
    for (pid_t pid : simulators) StopProcess(pid, SIGTERM);
    LanSuite::TearDown();
  }

  // Stdout and stderr into one file.
  pid_t Spawn(int host, const std::vector<std::string>& command, const fs::path& out) {
    return LanSuite::Spawn(host, command, out, out);
  }

  bool WaitForText(const fs::path& file, const std::string& text) const {
    return testing_support::AwaitText(file, text, kTextSeconds);
  }

  void StartController(const Controller& c) {
    pid_t pid = StartSimulator(c);
    ASSERT_GT(pid, 0);
    simulators.push_back(pid);
  }

  void StartFlood() {
    flooder = Spawn(kFloodHost,
                    {kFlooder, "--to", testing_support::LanAddress(kBspliftHost), "--port", "444", "--rate",
                     std::to_string(kFloodPerSecond), "--malformed-every", "5", "--seconds", "600", "--seed",
                     "20261210"},
                    FloodLog());
    ASSERT_GT(flooder, 0);
    ASSERT_TRUE(WaitForText(FloodLog(), "flooding")) << testing_support::ReadFileBytes(FloodLog());
  }

  // The three controllers, then the flood, which runs until EndFlood.
  void StartControllersAndFlood() {
    for (const Controller* c : kControllers) {
      StartController(*c);
      if (HasFatalFailure()) return;
    }
    StartFlood();
  }

  // Stops the flood and gives the rate it reached, from its own count; 0 when it said none.
  double EndFlood() {
    StopProcess(flooder);
    flooder = -1;
    std::string log = testing_support::ReadFileBytes(FloodLog());
    std::printf("%s", log.c_str());
    size_t sent = log.find("sent ");
    double rate = 0;
    size_t colon = log.find(": ", sent);
    if (sent != std::string::npos && colon != std::string::npos) rate = std::atof(log.c_str() + colon + 2);
    return rate;
  }

  // Runs `bsplift list` with these options, listening for `seconds` (3 unless the options say).
  Finished List(const std::vector<std::string>& options, double seconds = 3) {
    std::vector<std::string> command = {kBsplift, "list"};
    command.insert(command.end(), options.begin(), options.end());
    fs::path out = root / "out.txt";
    fs::path err = root / "err.txt";
    auto began = std::chrono::steady_clock::now();
    bsplift = LanSuite::Spawn(kBspliftHost, command, out, err);
    Finished run;
    if (bsplift <= 0) {
      ADD_FAILURE() << "bsplift did not start";
      return run;
    }
    std::optional<int> code = testing_support::AwaitExit(bsplift, seconds + kListSlackSeconds);
    bsplift = -1;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (code) {
      run.code = *code;
    } else {
      ADD_FAILURE() << "bsplift list was stuck under the flood and was killed after " << int(run.seconds) << " s";
    }
    run.out = testing_support::ReadFileBytes(out);
    run.err = testing_support::ReadFileBytes(err);
    return run;
  }

  fs::path FloodLog() const { return root / "flood.txt"; }

  std::vector<pid_t> simulators;
  pid_t flooder = -1;
  pid_t bsplift = -1;
};

TEST_F(DiscoveryFloodOnLan, ListGivesTheRealControllersLinesExactlyAndEndsInItsTimeWhileAFloodComesIn) {
  StartControllersAndFlood();
  if (HasFatalFailure()) return;

  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::vector<const Controller*> listed;
    bool diagnostic;
    // The one model of the flood's own answers that may be listed; nullptr: any. (Its noise is
    // another matter: a filter entry goes by the subtype alone, so noise of any type may pass.)
    const char* floodModel;
    // A flood that reached bsplift adds lines of its own, hundreds in all, a seventh of them PD10;
    // fewer than this many and it was not heard.
    size_t leastFloodLines;
  };
  const Case cases[] = {
      {"no options", {}, {&kR5, &kPd10, &kPd2}, false, nullptr, 100},
      {"a filter entry", {"--filter", "PD10"}, {&kPd10}, false, "PD10", 20},
      {"the diagnostic view", {"--diagnostic"}, {&kR5, &kPd10, &kPd2}, true, nullptr, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Finished run = List(c.options);
    Lines lines = SplitLines(run.out);
    std::printf("list %s under the flood: %zu lines in %.2f s\n", c.what, lines.size(), run.seconds);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, "");
    for (const Controller* real : kControllers) {
      bool wanted = std::find(c.listed.begin(), c.listed.end(), real) != c.listed.end();
      std::string line = c.diagnostic ? real->diagnosticLine : real->line;
      EXPECT_EQ(CountOf(lines, line), wanted ? 1u : 0u) << line;
      // No other line carries a real controller's MAC: the flood's answers made none of theirs.
      size_t withMac = 0;
      std::string mac = std::string(line).substr(c.diagnostic ? 25 : 0, 17);
      for (const std::string& l : lines) withMac += l.find(mac) != std::string::npos;
      EXPECT_EQ(withMac, wanted ? 1u : 0u) << mac;
    }
    size_t floodLines = 0;
    for (const std::string& l : lines) {
      if (!IsFloodAnswerLine(l)) continue;
      ++floodLines;
      if (c.floodModel) {
        EXPECT_TRUE(EndsWith(l, std::string("\t") + c.floodModel)) << "the filter let through: " << l;
      }
    }
    EXPECT_GE(floodLines, c.leastFloodLines) << "the flood was not heard";
  }

  // The same through --json: noise in the flood's texts must not break the document.
  Finished run = List({"--json"});
  EXPECT_EQ(run.code, 0);
  const auto listed = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_FALSE(listed.is_discarded()) << run.out.substr(0, 2000);
  ASSERT_TRUE(listed.is_array());
  std::map<std::string, std::string> realLines;
  for (const auto& entry : listed) {
    if (!entry.contains("address") || !entry.contains("line")) continue;
    std::string address = entry["address"].get<std::string>();
    for (const Controller* real : kControllers) {
      if (address == testing_support::LanAddress(real->host)) realLines[real->mac] = entry["line"].get<std::string>();
    }
  }
  EXPECT_EQ(realLines, (std::map<std::string, std::string>{
                           {kR5.mac, kR5.line}, {kPd10.mac, kPd10.line}, {kPd2.mac, kPd2.line}}));

  double rate = EndFlood();
  RecordProperty("flood_per_second", std::to_string(int(rate)));
  EXPECT_GE(rate, kLeastFloodPerSecond) << "the flood fell short of a flood; the runs above prove little";
}

// Lines of answers that no controller keeps sending pile up under a flood of new MACs (one line
// leaves a tick), and every answer is looked up among them: a list that listens for longer must
// still end when its time is up, not when the flood does.
TEST_F(DiscoveryFloodOnLan, ListThatListensForFortySecondsUnderTheFloodEndsOnTimeWithTheRealControllersLines) {
  StartControllersAndFlood();
  if (HasFatalFailure()) return;
  const int seconds = 40;
  Finished run = List({"--seconds", std::to_string(seconds)}, seconds);
  Lines lines = SplitLines(run.out);
  std::printf("list --seconds %d under the flood: %zu lines in %.2f s\n", seconds, lines.size(), run.seconds);
  ASSERT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
  for (const Controller* real : kControllers) EXPECT_EQ(CountOf(lines, real->line), 1u) << real->line;
  double rate = EndFlood();
  EXPECT_GE(rate, kLeastFloodPerSecond) << "the flood fell short of a flood; the run above proves little";
}

}  // namespace
