// The record of a site's run: each controller's fields whatever became of it, the payload it was
// upgraded with, and a file that is replaced whole or not at all.
#include "fleet/site_report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "build_version.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"
#include "upgrade/plan.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using fleet::ControllerRun;
using namespace std::chrono;
using namespace testing_support;

// Wall-clock times in ms since 1970, as the platform's clock gives them.
int64_t Ms(system_clock::time_point when) { return duration_cast<milliseconds>(when.time_since_epoch()).count(); }

// 2026-12-13T06:21:18Z
const int64_t kRunStart = Ms(sys_days{year{2026} / December / 13} + hours{6} + minutes{21} + seconds{18});

// Builds a run that only has its listing. The port, model and type are fixed at 7000, "PD10" and
// 8, as the expected entries show. The last listing field joins the MAC, padded address and model
// with tabs. State and outcome stay at their defaults, which the mid-run test reports as "queued".
ControllerRun Listed(const std::string& mac, const std::string& address, int subtype) {
  ControllerRun run;
  run.mac = mac;
  run.listing = fleet::Listing{mac, address, 7000, "PD10", 8, subtype, mac + "\t   " + address + "\tPD10"};
  return run;
}

// Gives each test a fresh temporary folder and removes it afterwards. The error_code overload
// keeps remove_all from throwing inside TearDown.
class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = MakeTempFolder("bsplift-site-report");
    // An ASSERT in SetUp stops the test before its body runs against an empty path.
    ASSERT_FALSE(folder.empty());
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  // Path names a file inside this test's folder.
  std::string Path(const std::string& name) const { return (fs::path(folder) / name).string(); }

  std::string folder;
};

// Each kind of controller entry goes through one SiteReport call here: completed, failed after a
// retry, skipped while listed, skipped when only named, and carried from an earlier report. The
// whole dump is compared, so any change in keys, values or key order fails the test.
TEST(SiteReport, NamesEachControllerWithWhatIsKnownOfItAndNullForWhatIsNot) {
  // elapsedMs is 83400 while ended minus started is 83000. The expected "seconds" of 83.4 shows
  // that seconds come from elapsedMs, not from the two times. The times themselves print as
  // 06:21:23 and 06:22:46.
  ControllerRun completed = Listed("00:50:C2:00:00:01", "192.168.1.20", 10);
  completed.state = ControllerRun::State::Ended;
  completed.began = true;
  completed.outcome = {0, "completed"};
  completed.started = kRunStart + 5000;
  completed.ended = kRunStart + 88000;
  completed.elapsedMs = 83400;
  completed.files = {{"BSP/UPGRADE\\a.bin", "sent", "unchanged"}, {"BSP/UPGRADE\\b.bin", "unchanged", "unchanged"}};
  completed.log = {"Starting Update Procedure", "BSP Upgrade completed"};
  completed.attempts = {{completed.started, completed.ended, completed.outcome}};

  // Named by MAC: what the member listed arrived with its events.
  ControllerRun failed = Listed("00:50:C2:00:00:02", "192.168.1.21", 26);
  // Overwriting mac after Listed shows that the entry's "mac" comes from run.mac, not from the
  // listing's MAC.
  failed.mac = "0050c2000002";
  failed.state = ControllerRun::State::Ended;
  failed.outcome = {1, "upgrade failed"};
  failed.started = kRunStart + 5000;
  failed.ended = kRunStart + 17000;
  failed.elapsedMs = 12000;
  // These file entries have no verify field, and the expected entries for them have no "verify"
  // key at all.
  failed.files = {{"BSP/UPGRADE\\a.bin", "failed"}, {"BSP/UPGRADE\\b.bin", "failed"}};
  failed.log = {"Starting Update Procedure", "ERROR: Upgrade FAILED, GATEWAY did not startup"};
  // Its first try never began; the second, the one its fields tell, failed.
  failed.attempts = {{kRunStart + 1000, kRunStart + 3000, {3, "not listed within 2 s"}},
                     {failed.started, failed.ended, failed.outcome}};

  // Never started: one listed with the site, one named by MAC; both skipped after a Ctrl-C, which
  // ends their runs without a process.
  ControllerRun listedOnly = Listed("00:50:C2:00:00:03", "192.168.1.22", 10);
  // This run has no listing, so address, port, model, type and subtype are expected as null.
  ControllerRun namedOnly;
  namedOnly.mac = "0050C2000004";
  for (ControllerRun* skipped : {&listedOnly, &namedOnly}) {
    skipped->state = ControllerRun::State::Ended;
    skipped->outcome = {130, "skipped after Ctrl-C"};
    // ended is set, yet both expected entries have null started, ended and seconds, and empty
    // attempts, files and log. A run that never started reports no times.
    skipped->ended = kRunStart + 9000;
  }

  // Completed in the run this one retries: its entry as that report has it.
  ControllerRun carried;
  carried.mac = "0050C2000005";
  carried.state = ControllerRun::State::Ended;
  // The expected entry is this JSON as given, with only "carried" turned to true. No listing
  // fields are added to it.
  carried.carried = Json{{"mac", "0050C2000005"}, {"exit", 0}, {"result", "completed"}, {"carried", false}};

  fleet::RunRecord record;
  // The b.bin size of -1 and sum of 0 go into the report as given. The sum is written as a plain
  // decimal number.
  record.payload = {"/srv/site", {{"BSP/UPGRADE\\a.bin", 150000, 0x00BC614Eu}, {"BSP/UPGRADE\\b.bin", -1, 0}}};
  record.settings.parallel = 4;
  // In "options" these five numbers appear as canary, canarySoak, maxFailed, attempts and
  // retryAfter, in that order. "expect" is not set here and comes out as 0.
  record.settings.rules = fleet::RolloutRules{1, 60, 2, 2, 20};
  record.settings.verify = true;
  record.settings.retry = "/srv/site/r1.json";
  record.host = "site-laptop";
  record.user = "installer";
  // kRunStart + 95000 ms is 95 s after 06:21:18, which gives the run's end of 06:22:53.
  record.times = fleet::RunTimes{kRunStart, kRunStart + 95000};
  // kRunStart + 17000 ms gives 06:21:35 for "halted.at", the same second the failed controller
  // ended.
  record.halted = fleet::Halt{"2 controllers failed", kRunStart + 17000};
  // Controllers appear in the report in the order they are passed, not sorted by MAC.
  const Json report = fleet::SiteReport(record, {completed, failed, listedOnly, namedOnly, carried});

  // Entries are built key by key in the order the report must write them. ordered_json keeps
  // insertion order, so comparing the dumps also checks key order.
  Json controllers = Json::array();
  controllers.push_back(Json{{"mac", "00:50:C2:00:00:01"},
                             {"address", "192.168.1.20"},
                             {"port", 7000},
                             {"model", "PD10"},
                             {"type", 8},
                             {"subtype", 10},
                             {"exit", 0},
                             {"result", "completed"},
                             {"started", "2026-12-13T06:21:23Z"},
                             {"ended", "2026-12-13T06:22:46Z"},
                             {"seconds", 83.4},
                             {"carried", false},
                             {"attempts", Json::array({Json{{"started", "2026-12-13T06:21:23Z"},
                                                            {"ended", "2026-12-13T06:22:46Z"},
                                                            {"exit", 0},
                                                            {"result", "completed"}}})},
                             {"files", Json::array({Json{{"path", "BSP/UPGRADE\\a.bin"}, {"verdict", "sent"}, {"verify", "unchanged"}},
                                                    Json{{"path", "BSP/UPGRADE\\b.bin"}, {"verdict", "unchanged"}, {"verify", "unchanged"}}})},
                             {"log", Json::array({"Starting Update Procedure", "BSP Upgrade completed"})}});
  controllers.push_back(Json{{"mac", "0050c2000002"},
                             {"address", "192.168.1.21"},
                             {"port", 7000},
                             {"model", "PD10"},
                             {"type", 8},
                             {"subtype", 26},
                             {"exit", 1},
                             {"result", "upgrade failed"},
                             {"started", "2026-12-13T06:21:23Z"},
                             {"ended", "2026-12-13T06:21:35Z"},
                             {"seconds", 12.0},
                             {"carried", false},
                             {"attempts", Json::array({Json{{"started", "2026-12-13T06:21:19Z"},
                                                            {"ended", "2026-12-13T06:21:21Z"},
                                                            {"exit", 3},
                                                            {"result", "not listed within 2 s"}},
                                                       Json{{"started", "2026-12-13T06:21:23Z"},
                                                            {"ended", "2026-12-13T06:21:35Z"},
                                                            {"exit", 1},
                                                            {"result", "upgrade failed"}}})},
                             {"files", Json::array({Json{{"path", "BSP/UPGRADE\\a.bin"}, {"verdict", "failed"}},
                                                    Json{{"path", "BSP/UPGRADE\\b.bin"}, {"verdict", "failed"}}})},
                             {"log", Json::array({"Starting Update Procedure",
                                                  "ERROR: Upgrade FAILED, GATEWAY did not startup"})}});
  controllers.push_back(Json{{"mac", "00:50:C2:00:00:03"},
                             {"address", "192.168.1.22"},
                             {"port", 7000},
                             {"model", "PD10"},
                             {"type", 8},
                             {"subtype", 10},
                             {"exit", 130},
                             {"result", "skipped after Ctrl-C"},
                             {"started", nullptr},
                             {"ended", nullptr},
                             {"seconds", nullptr},
                             {"carried", false},
                             {"attempts", Json::array()},
                             {"files", Json::array()},
                             {"log", Json::array()}});
  controllers.push_back(Json{{"mac", "0050C2000004"},
                             {"address", nullptr},
                             {"port", nullptr},
                             {"model", nullptr},
                             {"type", nullptr},
                             {"subtype", nullptr},
                             {"exit", 130},
                             {"result", "skipped after Ctrl-C"},
                             {"started", nullptr},
                             {"ended", nullptr},
                             {"seconds", nullptr},
                             {"carried", false},
                             {"attempts", Json::array()},
                             {"files", Json::array()},
                             {"log", Json::array()}});
  // The carried entry keeps only the keys it had in the earlier report.
  controllers.push_back(Json{{"mac", "0050C2000005"}, {"exit", 0}, {"result", "completed"}, {"carried", true}});
  // The "commit" is null when build_version::kCommit is empty, and is its text otherwise.
  const Json expected{
      {"bsplift", Json{{"version", build_version::kVersion},
                       {"commit", *build_version::kCommit ? Json(build_version::kCommit) : Json(nullptr)}}},
      {"payload",
       Json{{"root", "/srv/site"},
            {"files", Json::array({Json{{"path", "BSP/UPGRADE\\a.bin"}, {"size", 150000}, {"sum", 12345678}},
                                   Json{{"path", "BSP/UPGRADE\\b.bin"}, {"size", -1}, {"sum", 0}}})}}},
      {"started", "2026-12-13T06:21:18Z"},
      {"ended", "2026-12-13T06:22:53Z"},
      {"parallel", 4},
      {"options", Json{{"parallel", 4},
                       {"canary", 1},
                       {"canarySoak", 60},
                       {"maxFailed", 2},
                       {"attempts", 2},
                       {"retryAfter", 20},
                       {"verify", true},
                       {"expect", 0},
                       {"retry", "/srv/site/r1.json"}}},
      {"host", "site-laptop"},
      {"user", "installer"},
      {"halted", Json{{"reason", "2 controllers failed"}, {"at", "2026-12-13T06:21:35Z"}}},
      {"controllers", controllers}};
  // Keys in this order: the report is read by people as well as programs.
  EXPECT_EQ(report.dump(2), expected.dump(2));
}

// Rewritten as the run goes: a controller still queued or running says so, with no exit yet, and
// the run has no end; a log longer than its bounds ends with a line that says how much is missing.
TEST(SiteReport, AReportWrittenMidRunTellsWhatIsStillGoingOnAndWhatWasLeftOut) {
  // logDropped of 3 must surface as a final line "[3 more log lines not kept]" after the kept
  // lines.
  ControllerRun running = Listed("00:50:C2:00:00:01", "192.168.1.20", 10);
  running.state = ControllerRun::State::Running;
  running.started = kRunStart;
  running.log = {"Starting Update Procedure"};
  running.logDropped = 3;
  // This run is left in its default state with no attempts, and is expected as "queued" with a
  // null exit.
  ControllerRun queued = Listed("00:50:C2:00:00:02", "192.168.1.21", 10);
  fleet::RunRecord record;
  // An end time of 0 means the run has not ended, and "ended" is written as null.
  record.times = fleet::RunTimes{kRunStart, 0};
  ControllerRun retrying = Listed("00:50:C2:00:00:03", "192.168.1.22", 10);
  // One ended attempt with the default state is reported as "retrying". The controller's own
  // "ended" stays null even though that attempt has an end.
  retrying.attempts = {{kRunStart, kRunStart + 4000, {3, "not listed within 4 s"}}};
  ControllerRun soaking = Listed("00:50:C2:00:00:04", "192.168.1.23", 10);
  // A run in the Soaking state reports the result "soaking".
  soaking.state = ControllerRun::State::Soaking;
  const Json report = fleet::SiteReport(record, {running, queued, retrying, soaking});
  EXPECT_EQ(report["started"], "2026-12-13T06:21:18Z");
  EXPECT_TRUE(report["ended"].is_null());
  const Json& first = report["controllers"][0];
  EXPECT_TRUE(first["exit"].is_null());
  EXPECT_EQ(first["result"], "running");
  EXPECT_EQ(first["started"], "2026-12-13T06:21:18Z");
  EXPECT_TRUE(first["ended"].is_null());
  EXPECT_EQ(first["log"], Json::array({"Starting Update Procedure", "[3 more log lines not kept]"}));
  EXPECT_TRUE(report["controllers"][1]["exit"].is_null());
  EXPECT_EQ(report["controllers"][1]["result"], "queued");
  EXPECT_EQ(report["controllers"][2]["result"], "retrying");
  EXPECT_TRUE(report["controllers"][2]["ended"].is_null()) << "its first try ended; it has not";
  EXPECT_EQ(report["controllers"][2]["attempts"].size(), 1u);
  EXPECT_EQ(report["controllers"][3]["result"], "soaking");
  EXPECT_TRUE(report["halted"].is_null());
  // No member started at all: the run has no start to tell.
  record.times = fleet::RunTimes{0, kRunStart};
  EXPECT_TRUE(fleet::SiteReport(record, {queued})["started"].is_null());
}

TEST(SiteReport, ALogIsKeptUpToItsBoundsAndWhatIsBeyondThemIsCounted) {
  ControllerRun run;
  // Five lines beyond kMaxLogLines are added. The first kMaxLogLines lines are kept and the rest
  // are counted, so the last kept line is number kMaxLogLines - 1.
  for (size_t i = 0; i < fleet::kMaxLogLines + 5; ++i) run.AddLog("line " + std::to_string(i));
  EXPECT_EQ(run.log.size(), fleet::kMaxLogLines);
  EXPECT_EQ(run.logDropped, 5u);
  EXPECT_EQ(run.log.back(), "line " + std::to_string(fleet::kMaxLogLines - 1));
  ControllerRun wide;
  // Two lines of half kMaxLogBytes each are both kept, and the one-byte line after them is dropped
  // and counted. The byte bound applies to the log as a whole, not to each line.
  const std::string big(fleet::kMaxLogBytes / 2, 'x');
  wide.AddLog(big);
  wide.AddLog(big);
  wide.AddLog("x");
  EXPECT_EQ(wide.log.size(), 2u);
  EXPECT_EQ(wide.logDropped, 1u);
}

// Milliseconds are truncated, not rounded, so +999 still prints second :18. The other cases check
// a leap day and the start of a year.
TEST(SiteReport, TimesAreIso8601InUtcToTheSecond) {
  EXPECT_EQ(fleet::UtcText(kRunStart), "2026-12-13T06:21:18Z");
  EXPECT_EQ(fleet::UtcText(kRunStart + 999), "2026-12-13T06:21:18Z");
  EXPECT_EQ(fleet::UtcText(Ms(sys_days{year{2028} / February / 29} + hours{23} + minutes{59} + seconds{59})),
            "2028-02-29T23:59:59Z");
  EXPECT_EQ(fleet::UtcText(Ms(sys_days{year{2027} / January / 1})), "2027-01-01T00:00:00Z");
}

using DescribePayload = TempFolder;

// What the controllers compare: each file's size and the sum of all its bytes as a uint32, which
// wraps. 16843010 bytes of 0xFF sum to 255 * 16843010 = 2^32 + 254.
TEST_F(DescribePayload, GivesEachFileOfTheUpgradeFolderItsSizeAndByteSumInTheUpgradesOrder) {
  // Files are written inside kPayloadFolder under the temp folder. Report paths use
  // "BSP/UPGRADE\\" with a backslash before the file name.
  const fs::path upgrade = fs::path(folder) / kPayloadFolder;
  WriteFileBytes(upgrade / "a.bin", PatternText(25000, 1));
  WriteFileBytes(upgrade / "empty.bin", "");
  WriteFileBytes(upgrade / "ff.bin", std::string(16843010, '\xFF'));
  // The hidden file and the "sub" folder are not expected among the payload files, which the size
  // check below confirms.
  WriteFileBytes(upgrade / ".hidden", "left out as the plan leaves it out");
  fs::create_directories(upgrade / "sub");
  uint32_t patternSum = 0;
  // Each char is cast to uint8_t so that bytes above 0x7F add 128..255 rather than a negative
  // value. The uint32_t total wraps the way the payload's sum does.
  for (char byte : PatternText(25000, 1)) patternSum += uint8_t(byte);
  const std::map<std::string, std::pair<int64_t, uint32_t>> expected = {
      {"a.bin", {25000, patternSum}}, {"empty.bin", {0, 0}}, {"ff.bin", {16843010, 254}}};

  // root is the folder as passed, not the upgrade subfolder.
  const fleet::Payload payload = fleet::DescribePayload(folder);
  EXPECT_EQ(payload.root, folder);
  std::vector<std::string> paths;
  for (const fleet::PayloadFile& file : payload.files) {
    paths.push_back(file.path);
    // Strips the "BSP/UPGRADE\\" prefix to look the file up by name.
    const std::string name = file.path.substr(std::string("BSP/UPGRADE\\").size());
    ASSERT_TRUE(expected.count(name)) << file.path;
    EXPECT_EQ(file.size, expected.at(name).first) << name;
    EXPECT_EQ(file.sum, expected.at(name).second) << name;
  }
  std::vector<std::string> inOrder;
  // The order must match PayloadFolderFileNames, which the header comment ties to the plan's own
  // order.
  for (const std::string& name : PayloadFolderFileNames(folder)) inOrder.push_back("BSP/UPGRADE\\" + name);
  EXPECT_EQ(paths, inOrder);
  // Only three files remain: the hidden file and the subfolder are left out.
  EXPECT_EQ(paths.size(), 3u);
}

using WriteSiteReport = TempFolder;

TEST_F(WriteSiteReport, ReplacesTheOldFileWholeAndLeavesNoTemporaryFile) {
  const std::string path = Path("report.json");
  // The old file is longer than the new report. Parsing the whole written file below would fail if
  // any of its tail were left behind.
  WriteFileBytes(path, "the previous run's report, much longer than the new one will be ..............");
  // The text has a valid two-byte sequence followed by a lone 0xFF byte, which is not valid UTF-8.
  const Json report{{"parallel", 2}, {"text", "na\xC3\xAFve \xFF"}};
  std::string error;
  // WriteSiteReport returns 1 on success. On failure it fills the error string, which is printed
  // here.
  ASSERT_EQ(fleet::WriteSiteReport(path, report, &error), 1) << error;
  const std::string written = ReadFileBytes(path);
  EXPECT_EQ(written.back(), '\n');
  // The valid sequence is kept, and the lone 0xFF becomes U+FFFD, whose bytes are EF BF BD.
  EXPECT_EQ(Json::parse(written), (Json{{"parallel", 2}, {"text", "na\xC3\xAFve \xEF\xBF\xBD"}}))
      << "a text that is not UTF-8 is replaced, not fatal";
  // The temporary file is the target path plus ".partial". It must be gone after a successful
  // rename.
  EXPECT_FALSE(fs::exists(path + ".partial"));
}

TEST_F(WriteSiteReport, SaysWhyItCouldNotWriteAndLeavesWhatWasThereAlone) {
  const std::string old = "{\"old\": true}\n";
  // Each case names itself, gives a target path, prepares the folder, and gives the start its
  // error text must have.
  const struct {
    const char* name;
    std::string path;
    std::function<void(const std::string&)> arrange;
    std::string errorStarts;
  } cases[] = {
      {"the folder is missing", Path("gone/report.json"), [](const std::string&) {},
       "cannot write " + Path("gone/report.json.partial")},
      // The rename fails: the target is a folder with something in it.
      {"the target is a folder", Path("taken"),
       [](const std::string& path) { WriteFileBytes(fs::path(path) / "inside", "kept"); },
       "cannot rename " + Path("taken.partial") + " to " + Path("taken") + ": "},
#ifndef _WIN32
      // A full disk: every write of the temporary file fails, the old report stays.
      {"the disk is full", Path("full.json"),
       [&old](const std::string& path) {
         // The old report is written first, so the test can check it survives the failed write.
         WriteFileBytes(path, old);
         // Pointing ".partial" at /dev/full makes every write to it fail with no space, while
         // opening it still works.
         fs::create_symlink("/dev/full", path + ".partial");
       },
       "cannot write " + Path("full.json.partial")},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(c.path);
    // A snapshot of the old bytes, empty when the target is missing or is a folder, for the check
    // below.
    const std::string before = fs::is_regular_file(c.path) ? ReadFileBytes(c.path) : "";
    std::string error;
    // On failure WriteSiteReport returns 0.
    EXPECT_EQ(fleet::WriteSiteReport(c.path, Json{{"new", true}}, &error), 0);
    // rfind with position 0 only matches at the start, so this checks that error begins with the
    // expected text.
    EXPECT_EQ(error.rfind(c.errorStarts, 0), 0u) << error;
    // symlink_status does not follow links, so a leftover /dev/full link counts as a leftover file
    // too.
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.path + ".partial"))) << "no temporary file is left behind";
    // Only a regular-file target has contents to compare. A missing folder or a folder target is
    // checked after the loop.
    if (fs::is_regular_file(c.path)) {
      EXPECT_EQ(ReadFileBytes(c.path), before);
    }
  }
  // A write into a missing folder must not create that folder.
  EXPECT_FALSE(fs::exists(Path("gone")));
  // The folder that blocked the rename keeps its contents.
  EXPECT_EQ(ReadFileBytes(Path("taken/inside")), "kept");
#ifndef _WIN32
  // The old report is unchanged after every write of the temporary file failed.
  EXPECT_EQ(ReadFileBytes(Path("full.json")), old);
#endif
}

}  // namespace
