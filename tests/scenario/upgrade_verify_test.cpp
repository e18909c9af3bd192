// An upgrade with --verify, run as a site run's member runs it (one controller, the event stream):
// every file is read back from the controller once it is sent and made executable, and before the
// upgrade script starts. For each way the read-back ends: the log line of each file, the events,
// the exit code and its words, and whether the script ran.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/options.h"
#include "cli/upgrade_command.h"
#include "fleet/exit_codes.h"
#include "tests/scenario/upgrade_lines.h"
#include "tests/support/controller_site.h"
#include "tests/support/file_bytes.h"
#include "tests/support/test_world.h"
#include "tests/support/text_lines.h"

namespace {

using namespace testing_support;
using Json = nlohmann::ordered_json;
using Order = std::vector<std::string>;
using Found = std::map<std::string, std::string>;  // a file's name: its read-back's word

constexpr char kMac[] = "0050C2000001";
constexpr char kScript[] = "sh /MIRU/BSP/UPGRADE/upgrade.sh &";
// How the controller logs its answer to operation 6; the read-back comes next.
constexpr char kChmodRequest[] = "[chmod -R 755 /MIRU/BSP]";
constexpr char kNotStarted[] = "; the upgrade script was not started";

// A PD10 with a payload of two files, upgraded by `upgrade MAC --events [--verify]` with the event
// stream on a stream the test reads.
class VerifySite {
 public:
  VerifySite() : site(world) {
    site.MakePd10WithTwoFiles(kMac);
    console.out = &out;
    console.err = &err;
  }

  // `fn` runs inside the controller's handler as it answers operation 6, with that log line: every
  // file has been sent and made executable, and nothing has been read back yet.
  void AfterChmod(std::function<void(VerifySite&, const std::string&)> fn) {
    site.OnLog([this, fn](const std::string& line) {
      if (line.find(kChmodRequest) != std::string::npos) fn(*this, line);
    });
  }

  int Upgrade(bool verify) {
    EXPECT_EQ(site.Start(), 1);
    UpgradeOptions options;
    options.macs = {kMac};
    options.yes = true;
    options.waitSeconds = 5;
    options.events = true;
    options.verify = verify;
    const int code = RunUpgrade(options, console);
    for (const std::string& line : SplitLines(out.str())) {
      Json event = Json::parse(line, nullptr, false);
      if (event.is_discarded()) ADD_FAILURE() << "not an event: " << line;
      events.push_back(event);
    }
    return code;
  }

  std::vector<Json> EventsOf(const std::string& kind) const {
    std::vector<Json> found;
    for (const Json& event : events) {
      if (event["event"] == kind) found.push_back(event);
    }
    return found;
  }

  Lines Log() const {
    Lines lines;
    for (const Json& event : EventsOf("log")) lines.push_back(event["line"]);
    return lines;
  }

  // The log after operation 6's answer, up to operation 7 or the run's failure line.
  Lines ReadBackLines() const {
    const Lines log = Log();
    const auto six = std::find(log.begin(), log.end(), ShellsAnswered(6, 6).back());
    if (six == log.end()) return {"<operation 6 was not answered>"};
    const std::string seven = ShellsAnswered(7, 7).front();
    Lines lines;
    for (auto at = six + 1; at != log.end() && *at != seven && *at != kRunFailed; ++at) lines.push_back(*at);
    return lines;
  }

  // Requests with this code the controller logged after it answered operation 6.
  int AskedAfterChmod(int code) const {
    const std::string request = " request " + std::to_string(code) + " ";
    bool after = false;
    int asked = 0;
    for (const std::string& line : site.Log()) {
      if (line.find(kChmodRequest) != std::string::npos) {
        after = true;
      } else if (after && line.rfind("#", 0) == 0 && line.find(request) != std::string::npos) {
        ++asked;
      }
    }
    return asked;
  }

  bool ScriptStarted() const {
    const Lines commands = site.CommandsReceived();
    return std::find(commands.begin(), commands.end(), kScript) != commands.end();
  }

  // Each file's word as its `verify` event told it, and as the result's files hold it.
  Found VerifyEvents() const {
    Found found;
    for (const Json& event : EventsOf("verify")) {
      EXPECT_EQ(found.count(Name(event)), 0u) << "told twice: " << event.dump();
      found[Name(event)] = event["verify"];
    }
    return found;
  }
  Found ResultVerify() const {
    Found found;
    const std::vector<Json> results = EventsOf("result");
    if (results.size() != 1) return {{"<results>", std::to_string(results.size())}};
    for (const Json& file : results[0]["files"]) {
      if (file.contains("verify")) found[Name(file)] = file["verify"];
    }
    return found;
  }

  static std::string Name(const Json& file) {
    const std::string path = file["path"];
    return path.substr(path.find('\\') + 1);
  }

  TestWorld world;
  ControllerSite site;
  std::ostringstream out;
  std::ostringstream err;
  Console console;
  std::vector<Json> events;
};

// The read-back lines of the files named, in the order the upgrade takes them, and then `after`.
std::function<Lines(const Order&)> Findings(Found findings, Lines after) {
  return [findings, after](const Order& order) {
    Lines lines;
    for (const std::string& name : order) {
      if (findings.count(name)) lines.push_back(FileVerified(name, findings.at(name)));
    }
    Append(lines, after);
    return lines;
  };
}

// The words of a run the read-back stopped, with what stopped it.
std::string NotVerifiedWords(const std::string& why) { return "not verified: " + why + kNotStarted; }

// The same for any payload order.
std::function<std::string(const Order&)> Words(const std::string& words) {
  return [words](const Order&) { return words; };
}

TEST(UpgradeVerify, EachWayTheReadBackEndsDecidesWhetherTheScriptStarts) {
  struct Case {
    const char* name;
    std::function<void(VerifySite&)> arrange;
    bool verify;
    int code;
    // Given the order in which the upgrade takes the payload: the log between operations 6 and 7
    // (or the run's failure line), and the result's words.
    std::function<Lines(const Order&)> readBack;
    std::function<std::string(const Order&)> words;
    Found found;    // each file's word, in its own event and in the result
    int readBacks;  // comparisons asked after operation 6
  };
  const std::string sameSizeOtherBytes = NotVerifiedWords("1 file differs, 0 missing");
  const std::string cutShortAndGone = NotVerifiedWords("1 file differs, 1 missing");
  const std::string bothChanged = NotVerifiedWords("2 files differ, 0 missing");
  const Case cases[] = {
      {"every file as sent", [](VerifySite&) {}, true, kExitCompleted,
       Findings({{"a.bin", "unchanged, 150000 bytes here"}, {"b.bin", "unchanged, 10 bytes here"}},
                {FilesVerified("2 files: 2 unchanged, 0 differ, 0 missing")}),
       Words("completed"), {{"a.bin", "unchanged"}, {"b.bin", "unchanged"}}, 2},
      // Stored whole but changed afterwards: a byte sum tells what a size cannot.
      {"a file of the same size with other bytes",
       [](VerifySite& t) {
         t.AfterChmod([](VerifySite& t, const std::string&) { t.site.WriteOnController("b.bin", PatternBytes(10, 7)); });
       },
       true, kExitNotVerified,
       Findings({{"a.bin", "unchanged, 150000 bytes here"}, {"b.bin", "differs, 10 bytes here, 10 on the controller"}},
                {FilesVerified("2 files: 1 unchanged, 1 differs, 0 missing"), NotVerified(sameSizeOtherBytes)}),
       Words(sameSizeOtherBytes), {{"a.bin", "unchanged"}, {"b.bin", "differs"}}, 2},
      // Every file is read back before the step fails: one run tells all that is wrong.
      {"a file cut short and another gone",
       [](VerifySite& t) {
         t.AfterChmod([](VerifySite& t, const std::string&) {
           t.site.WriteOnController("a.bin", PatternBytes(100000, 1));
           std::filesystem::remove(t.site.ControllerUpgradeFolder() + "/b.bin");
         });
       },
       true, kExitNotVerified,
       Findings({{"a.bin", "differs, 150000 bytes here, 100000 on the controller"}, {"b.bin", "missing, 10 bytes here"}},
                {FilesVerified("2 files: 0 unchanged, 1 differs, 1 missing"), NotVerified(cutShortAndGone)}),
       Words(cutShortAndGone), {{"a.bin", "differs"}, {"b.bin", "missing"}}, 2},
      {"both files changed",
       [](VerifySite& t) {
         t.AfterChmod([](VerifySite& t, const std::string&) {
           t.site.WriteOnController("a.bin", PatternBytes(150001, 1));
           t.site.WriteOnController("b.bin", PatternBytes(9, 2));
         });
       },
       true, kExitNotVerified,
       Findings({{"a.bin", "differs, 150000 bytes here, 150001 on the controller"},
                 {"b.bin", "differs, 10 bytes here, 9 on the controller"}},
                {FilesVerified("2 files: 0 unchanged, 2 differ, 0 missing"), NotVerified(bothChanged)}),
       Words(bothChanged), {{"a.bin", "differs"}, {"b.bin", "differs"}}, 2},
      // The copy step sends a file whose comparison goes unanswered; a read-back without an answer
      // proves nothing, and stops at the first such file after its whole time-out.
      {"no answer to the read-back",
       [](VerifySite& t) {
         t.AfterChmod([](VerifySite& t, const std::string&) { t.site.Controller().Faults().ignoredCodes = {14030}; });
       },
       true, kExitNotVerified,
       [](const Order& order) {
         return Lines{NotVerified(NotVerifiedWords("the controller did not tell the size and byte sum of BSP/UPGRADE\\" +
                                                   order[0] + " within 30 s"))};
       },
       [](const Order& order) {
         return NotVerifiedWords("the controller did not tell the size and byte sum of BSP/UPGRADE\\" + order[0] +
                                 " within 30 s");
       },
       {}, 1},
      // The controller closes the connection at the first byte of the first read-back.
      {"the connection lost at the read-back",
       [](VerifySite& t) {
         t.AfterChmod([](VerifySite& t, const std::string& line) {
           sim::Controller& controller = t.site.Controller();
           controller.Faults().closeAfterBytes = controller.BytesRead(std::stoi(line.substr(1))) + 1;
         });
       },
       true, kExitNotVerified,
       [](const Order& order) {
         return Lines{NotVerified(
             NotVerifiedWords("the connection to the controller was lost at BSP/UPGRADE\\" + order[0]))};
       },
       [](const Order& order) {
         return NotVerifiedWords("the connection to the controller was lost at BSP/UPGRADE\\" + order[0]);
       },
       {}, 0},
      // This PC as the target: its files were copied through the file system, not over the wire.
      {"this PC",
       [](VerifySite& t) {
         t.site.Config().type = 100;
         t.site.Config().subtype = 0;
         std::filesystem::create_directories(t.site.DriveRoot() + "/VELMORANT/BSP/UPGRADE");
       },
       true, kExitCompleted, Findings({}, {"Files not verified: they were copied on this PC"}), Words("completed"), {},
       0},
      {"without --verify", [](VerifySite&) {}, false, kExitCompleted, Findings({}, {}), Words("completed"), {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerifySite t;  // a fresh site per case
    c.arrange(t);
    const Order order = t.site.PayloadOrder();
    EXPECT_EQ(t.Upgrade(c.verify), c.code);
    const std::vector<Json> results = t.EventsOf("result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["exit"], c.code);
    EXPECT_EQ(results[0]["result"], c.words(order));
    EXPECT_EQ(t.ReadBackLines(), c.readBack(order));
    EXPECT_EQ(t.VerifyEvents(), c.found);
    EXPECT_EQ(t.ResultVerify(), c.found);
    EXPECT_EQ(t.AskedAfterChmod(14030), c.readBacks);
    const bool completed = c.code == kExitCompleted;
    EXPECT_EQ(t.ScriptStarted(), completed) << "the script runs only after a read-back that found every file";
    const Lines log = t.Log();
    ASSERT_FALSE(log.empty());
    if (completed) {
      const Lines end = ReturnSeenAndCompleted();
      EXPECT_TRUE(std::equal(end.rbegin(), end.rend(), log.rbegin())) << log.back();
    } else {
      EXPECT_EQ(log.back(), kRunFailed);
      EXPECT_EQ(std::find(log.begin(), log.end(), ShellsAnswered(7, 7).front()), log.end());
    }
    EXPECT_EQ(t.err.str(), "");
  }
}

// The events a site run's parent reads: each file's read-back right after the log line that shows
// it, and the result's files with the read-back beside the copy's verdict.
TEST(UpgradeVerify, EachReadBackIsAnEventAfterItsLineAndTheResultKeepsItBesideTheVerdict) {
  VerifySite t;
  t.AfterChmod([](VerifySite& t, const std::string&) { t.site.WriteOnController("b.bin", PatternBytes(11, 2)); });
  EXPECT_EQ(t.Upgrade(true), kExitNotVerified);

  Json told = Json::array();
  for (size_t i = 0; i < t.events.size(); ++i) {
    if (t.events[i]["event"] != "verify") continue;
    told.push_back(t.events[i]);
    ASSERT_GT(i, 0u);
    const Json& before = t.events[i - 1];
    EXPECT_EQ(before["event"], "log");
    EXPECT_EQ(before["line"].get<std::string>().rfind("Verify File: " + t.events[i]["path"].get<std::string>() + "  ", 0),
              0u)
        << before.dump();
  }
  Json expected = Json::array();
  Json files = Json::array();
  for (const std::string& name : t.site.PayloadOrder()) {
    const std::string path = "BSP/UPGRADE\\" + name;
    const std::string word = name == "b.bin" ? "differs" : "unchanged";
    expected.push_back(Json{{"event", "verify"}, {"path", path}, {"verify", word}});
    files.push_back(Json{{"path", path}, {"verdict", "sent"}, {"verify", word}});
  }
  EXPECT_EQ(told, expected);
  EXPECT_EQ(t.events.back(), (Json{{"event", "result"},
                                   {"exit", 7},
                                   {"result", NotVerifiedWords("1 file differs, 0 missing")},
                                   {"files", files}}));
}

}  // namespace
