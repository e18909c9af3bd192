// An earlier run's report read back for a retry: what it must hold to be taken, which of its
// controllers run again and which are carried over as recorded, and how its payload is compared
// with the payload folder as it is now.
#include "fleet/retry_report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using fleet::ControllerRun;
using fleet::Payload;
using fleet::RetrySource;
using namespace testing_support;

class RetryReport : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = MakeTempFolder("bsplift-retry-report");
    ASSERT_FALSE(folder.empty());
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  std::string Path(const std::string& name) const { return (fs::path(folder) / name).string(); }
  // Writes `report` as the file `name` of the test's folder, laid out as the writer lays it out.
  std::string WriteJson(const std::string& name, const Json& report) const {
    const std::string path = Path(name);
    WriteFileBytes(path, report.dump(2) + "\n");
    return path;
  }

  std::string folder;
};

// A report as the first versions wrote it, cut to what a retry reads: the payload, and each
// controller's mac and exit.
Json MinimalReport() {
  const Json files = Json::array({Json{{"path", "BSP/UPGRADE\\a.bin"}, {"size", 100}, {"sum", 7}},
                                  Json{{"path", "BSP/UPGRADE\\b.bin"}, {"size", 200}, {"sum", 9}}});
  return Json{{"payload", Json{{"root", "/srv/site"}, {"files", files}}},
              {"controllers", Json::array({Json{{"mac", "00:50:C2:00:00:01"}, {"exit", 0}},
                                           Json{{"mac", "00:50:C2:00:00:02"}, {"exit", 1}}})}};
}

ControllerRun Ended(const std::string& mac, int exit, const std::string& result) {
  ControllerRun run;
  run.mac = mac;
  run.listing = fleet::Listing{mac, "192.168.1.20", 7000, "PD10", 8, 10, mac + "\t   192.168.1.20\tPD10"};
  run.state = ControllerRun::State::Ended;
  run.outcome = {exit, result};
  run.started = 1'796'883'678'000;
  run.ended = run.started + 83'400;
  run.elapsedMs = 83'400;
  run.files = {{"BSP/UPGRADE\\a.bin", exit == 0 ? "sent" : "failed"}};
  run.log = {"Starting Update Procedure"};
  return run;
}

// What the writer writes, the reader reads back: the payload, each controller's MAC and exit, and
// each entry whole; the controllers the run did not complete (a failure of any code, a skip, or no
// end at all when the run was killed) are the ones to run again, in the report's order.
TEST_F(RetryReport, ReadsBackWhatTheWriterWroteAndRetriesEveryControllerThatDidNotComplete) {
  const Payload payload{"/srv/site",
                        {{"BSP/UPGRADE\\a.bin", 150000, 0xFFFFFFFFu}, {"BSP/UPGRADE\\b.bin", -1, 0}}};
  ControllerRun running = Ended("00:50:C2:00:00:06", 0, "");
  running.state = ControllerRun::State::Running;
  ControllerRun queued;
  queued.mac = "0050C2000007";
  const std::vector<ControllerRun> runs = {Ended("00:50:C2:00:00:01", 0, "completed"),
                                           Ended("00:50:C2:00:00:02", 1, "upgrade failed"),
                                           Ended("0050c2000003", 8, "not upgraded"),
                                           Ended("00-50-C2-00-00-04", 130, "skipped after Ctrl-C"),
                                           Ended("00:50:C2:00:00:05", 0, "completed"),
                                           running,
                                           queued};
  fleet::RunRecord record;
  record.payload = payload;
  record.settings.parallel = 4;
  record.times = fleet::RunTimes{1'796'883'678'000, 0};
  const Json report = fleet::SiteReport(record, runs);
  std::string error;
  const std::string path = Path("site.json");
  ASSERT_EQ(fleet::WriteSiteReport(path, report, &error), 1) << error;

  RetrySource source;
  ASSERT_EQ(fleet::ReadRetryReport(path, &source, &error), 1) << error;
  EXPECT_EQ(source.payload.root, "/srv/site");
  ASSERT_EQ(source.payload.files.size(), 2u);
  EXPECT_EQ(source.payload.files[0].size, 150000);
  EXPECT_EQ(source.payload.files[0].sum, 0xFFFFFFFFu);
  EXPECT_EQ(source.payload.files[1].size, -1);
  EXPECT_EQ(fleet::PayloadDifference(source.payload, payload), "");

  const struct {
    const char* mac;
    std::optional<int> exit;
    bool retried;
  } expected[] = {
      {"00:50:C2:00:00:01", 0, false},   {"00:50:C2:00:00:02", 1, true},
      {"0050c2000003", 8, true},         {"00-50-C2-00-00-04", 130, true},
      {"00:50:C2:00:00:05", 0, false},   {"00:50:C2:00:00:06", std::nullopt, true},
      {"0050C2000007", std::nullopt, true},
  };
  ASSERT_EQ(source.controllers.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].mac);
    const fleet::RetryController& controller = source.controllers[i];
    EXPECT_EQ(controller.mac, expected[i].mac);
    EXPECT_EQ(controller.exit, expected[i].exit);
    EXPECT_EQ(controller.ToRetry(), expected[i].retried);
    // Kept as written, key order included, so that a carried entry reads as it did.
    EXPECT_EQ(controller.record.dump(2), report["controllers"][i].dump(2));
  }
  EXPECT_EQ(source.MacsToRetry(), (std::vector<std::string>{"00:50:C2:00:00:02", "0050c2000003", "00-50-C2-00-00-04",
                                                            "00:50:C2:00:00:06", "0050C2000007"}));
}

// A report of an earlier version has none of the fields added since; one of a later version has
// fields this one does not know. Both are taken, and an entry's unknown fields are carried as they
// were.
TEST_F(RetryReport, TakesReportsWithFewerOrMoreFieldsAndKeepsTheFieldsItDoesNotKnow) {
  Json newer = MinimalReport();
  newer["options"] = Json{{"parallel", 8}, {"canaries", 2}};
  newer["controllers"][0] = Json{{"host", "pd10-hall"}, {"mac", "00:50:C2:00:00:01"}, {"attempts", 2},
                                 {"exit", 0}, {"carried", true}, {"zone", Json{{"b", 1}, {"a", 2}}}};
  const struct {
    const char* name;
    Json report;
  } cases[] = {{"an older report: the payload, and each controller's mac and exit", MinimalReport()},
               {"a newer report", newer}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RetrySource source;
    std::string error;
    ASSERT_EQ(fleet::ReadRetryReport(WriteJson("report.json", c.report), &source, &error), 1) << error;
    ASSERT_EQ(source.controllers.size(), 2u);
    EXPECT_EQ(source.controllers[0].record.dump(), c.report["controllers"][0].dump());
    EXPECT_EQ(source.MacsToRetry(), std::vector<std::string>{"00:50:C2:00:00:02"});
    EXPECT_EQ(source.payload.files.size(), 2u);
  }
}

// A document that is not a report is refused with one line that names the file and the first thing
// wrong with it, and the caller's source is left alone.
TEST_F(RetryReport, RefusesADocumentThatIsNoReportSayingWhatIsWrongWithIt) {
  using Arrange = std::function<void(const std::string& path)>;
  const auto text = [](const std::string& bytes) -> Arrange {
    return [bytes](const std::string& path) { WriteFileBytes(path, bytes); };
  };
  const auto edited = [](std::function<void(Json&)> edit) -> Arrange {
    return [edit](const std::string& path) {
      Json report = MinimalReport();
      edit(report);
      WriteFileBytes(path, report.dump(2));
    };
  };
  const struct {
    const char* name;
    Arrange arrange;
    std::string reason;  // after "PATH is not a bsplift report: "
  } cases[] = {
      {"an empty file", text(""), "not JSON (a syntax error at byte 1)"},
      {"a report cut short", text(MinimalReport().dump(2).substr(0, 40)), "not JSON (a syntax error at byte 41)"},
      {"JSON, but a list", text("[1, 2]"), "it is not a JSON object"},
      {"no payload", edited([](Json& r) { r.erase("payload"); }), "it has no payload"},
      {"a payload that is a text", edited([](Json& r) { r["payload"] = "/srv/site"; }), "payload is not an object"},
      {"a payload without files", edited([](Json& r) { r["payload"].erase("files"); }), "payload has no files"},
      {"a root that is no text", edited([](Json& r) { r["payload"]["root"] = 3; }), "payload.root is not a string"},
      {"a file without a sum", edited([](Json& r) { r["payload"]["files"][1].erase("sum"); }),
       "payload.files[1] has no sum"},
      {"a size with a fraction", edited([](Json& r) { r["payload"]["files"][0]["size"] = 1.5; }),
       "payload.files[0].size is not a whole number of bytes"},
      {"a sum beyond 32 bits", edited([](Json& r) { r["payload"]["files"][0]["sum"] = 4294967296; }),
       "payload.files[0].sum is not a whole number from 0 to 4294967295"},
      {"a negative sum", edited([](Json& r) { r["payload"]["files"][0]["sum"] = -1; }),
       "payload.files[0].sum is not a whole number from 0 to 4294967295"},
      {"a file listed twice", edited([](Json& r) { r["payload"]["files"][1]["path"] = "BSP/UPGRADE\\a.bin"; }),
       "payload.files[1] has the path of payload.files[0]"},
      {"no controllers", edited([](Json& r) { r.erase("controllers"); }), "it has no controllers"},
      {"controllers that are no list", edited([](Json& r) { r["controllers"] = Json::object(); }),
       "controllers is not an array"},
      {"no controller at all", edited([](Json& r) { r["controllers"] = Json::array(); }), "controllers is empty"},
      {"a controller that is a text", edited([](Json& r) { r["controllers"][1] = "00:50:C2:00:00:02"; }),
       "controllers[1] is not an object"},
      {"a controller without mac", edited([](Json& r) { r["controllers"][1].erase("mac"); }),
       "controllers[1] has no mac"},
      {"a mac that is a number", edited([](Json& r) { r["controllers"][0]["mac"] = 5; }),
       "controllers[0].mac is not a string"},
      {"a mac one pair short", edited([](Json& r) { r["controllers"][1]["mac"] = "00:50:C2:00:00"; }),
       "controllers[1].mac \"00:50:C2:00:00\" is not a MAC"},
      // The reason stays on one line whatever the MAC holds.
      {"a mac with a new line", edited([](Json& r) { r["controllers"][1]["mac"] = "00:50:C2\n00:00:02"; }),
       "controllers[1].mac \"00:50:C2\\n00:00:02\" is not a MAC"},
      {"a controller without exit", edited([](Json& r) { r["controllers"][1].erase("exit"); }),
       "controllers[1] has no exit"},
      {"an exit that is a text", edited([](Json& r) { r["controllers"][1]["exit"] = "1"; }),
       "controllers[1].exit is neither a whole number nor null"},
      {"an exit with a fraction", edited([](Json& r) { r["controllers"][1]["exit"] = 1.0; }),
       "controllers[1].exit is neither a whole number nor null"},
      {"an exit beyond an int", edited([](Json& r) { r["controllers"][1]["exit"] = 4294967296; }),
       "controllers[1].exit is neither a whole number nor null"},
      // One controller, spelt two ways.
      {"a controller named twice", edited([](Json& r) { r["controllers"][1]["mac"] = "0050c2000001"; }),
       "controllers[1] names 0050c2000001, as controllers[0] does"},
      // Refused by its size, unread: the file is sparse, so the test costs no disk.
      {"a file larger than a report may be",
       [](const std::string& path) {
         WriteFileBytes(path, "{}");
         fs::resize_file(path, uintmax_t(fleet::kMaxRetryReportBytes) + 1);
       },
       "larger than 256 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("report.json");
    c.arrange(path);
    RetrySource source;
    source.controllers.push_back({"00:50:C2:00:00:09", 3, Json::object()});
    std::string error;
    EXPECT_EQ(fleet::ReadRetryReport(path, &source, &error), 0);
    EXPECT_EQ(error, path + " is not a bsplift report: " + c.reason);
    ASSERT_EQ(source.controllers.size(), 1u);
    EXPECT_EQ(source.controllers[0].mac, "00:50:C2:00:00:09");
    fs::remove(path);
  }
}

TEST_F(RetryReport, RefusesAFileItCannotReadWithTheSystemsReason) {
  const struct {
    const char* name;
    std::string path;
    int error;
  } cases[] = {{"a missing file", Path("gone.json"), ENOENT}, {"a folder", folder, EISDIR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RetrySource source;
    std::string error;
    EXPECT_EQ(fleet::ReadRetryReport(c.path, &source, &error), 0);
#ifdef _WIN32
    EXPECT_EQ(error.rfind("cannot read " + c.path + ": error ", 0), 0u) << error;
#else
    EXPECT_EQ(error, "cannot read " + c.path + ": " + std::strerror(c.error));
#endif
  }
}

// The payload the report recorded against the payload folder as it is: the same files, sizes and
// sums in any order are no difference; otherwise the first difference is named, the report's files
// first, in its order, then the files found only here.
TEST(PayloadDifference, NamesTheFirstFileThatIsNotAsTheReportRecordedIt) {
  const Payload recorded{"/srv/site",
                         {{"BSP/UPGRADE\\kernel.img", 2048, 11},
                          {"BSP/UPGRADE\\rootfs.img", 1048576, 123},
                          {"BSP/UPGRADE\\script.txt", -1, 0}}};
  const struct {
    const char* name;
    Payload now;
    std::string difference;
  } cases[] = {
      {"the same files in another order, from another folder",
       {"D:\\site",
        {{"BSP/UPGRADE\\script.txt", -1, 0},
         {"BSP/UPGRADE\\kernel.img", 2048, 11},
         {"BSP/UPGRADE\\rootfs.img", 1048576, 123}}},
       ""},
      {"a file added",
       {"", {recorded.files[0], recorded.files[1], {"BSP/UPGRADE\\extra.bin", 5, 5}, recorded.files[2]}},
       "BSP/UPGRADE\\extra.bin is here and not in the report"},
      {"a file removed", {"", {recorded.files[0], recorded.files[2]}},
       "BSP/UPGRADE\\rootfs.img is in the report and no longer here"},
      {"a size changed",
       {"", {recorded.files[0], {"BSP/UPGRADE\\rootfs.img", 1048577, 123}, recorded.files[2]}},
       "BSP/UPGRADE\\rootfs.img changed in size: 1048576 bytes, sum 123 in the report; 1048577 bytes, sum 123 here"},
      {"a sum changed",
       {"", {recorded.files[0], {"BSP/UPGRADE\\rootfs.img", 1048576, 456}, recorded.files[2]}},
       "BSP/UPGRADE\\rootfs.img changed in sum: 1048576 bytes, sum 123 in the report; 1048576 bytes, sum 456 here"},
      {"both changed",
       {"", {recorded.files[0], {"BSP/UPGRADE\\rootfs.img", 1048577, 456}, recorded.files[2]}},
       "BSP/UPGRADE\\rootfs.img changed in size and sum: 1048576 bytes, sum 123 in the report; 1048577 bytes, "
       "sum 456 here"},
      {"a file that could not be read then and can now",
       {"", {recorded.files[0], recorded.files[1], {"BSP/UPGRADE\\script.txt", 30, 2790}}},
       "BSP/UPGRADE\\script.txt changed in size and sum: unreadable in the report; 30 bytes, sum 2790 here"},
      // Several differences: the report's order decides, and a file added comes last whatever its
      // place here.
      {"an addition before a removal",
       {"", {{"BSP/UPGRADE\\extra.bin", 5, 5}, recorded.files[0], recorded.files[2]}},
       "BSP/UPGRADE\\rootfs.img is in the report and no longer here"},
      {"a removal after a change",
       {"", {{"BSP/UPGRADE\\kernel.img", 2049, 11}, recorded.files[2]}},
       "BSP/UPGRADE\\kernel.img changed in size: 2048 bytes, sum 11 in the report; 2049 bytes, sum 11 here"},
      {"the first of two additions, in the folder's order",
       {"", {recorded.files[0], {"BSP/UPGRADE\\z.bin", 1, 1}, recorded.files[1], {"BSP/UPGRADE\\a.bin", 1, 1},
             recorded.files[2]}},
       "BSP/UPGRADE\\z.bin is here and not in the report"},
      {"an empty folder", {"", {}}, "BSP/UPGRADE\\kernel.img is in the report and no longer here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fleet::PayloadDifference(recorded, c.now), c.difference);
  }
  EXPECT_EQ(fleet::PayloadDifference({"", {}}, {"", {}}), "");
}

// A carried entry is the earlier one with `carried` added at its end, or set where a report that
// carried it already had it; nothing else in it changes.
TEST(CarriedRecord, MarksTheRecordCarriedAndChangesNothingElse) {
  const Json record{{"mac", "00:50:C2:00:00:01"}, {"exit", 0},        {"result", "completed"},
                    {"seconds", 83.4},            {"log", Json::array({"a", "b"})}, {"files", Json::array()}};
  Json expected = record;
  expected["carried"] = true;
  const Json carried = fleet::CarriedRecord(record);
  EXPECT_EQ(carried.dump(), expected.dump());
  EXPECT_FALSE(record.contains("carried"));
  EXPECT_EQ(fleet::CarriedRecord(carried).dump(), carried.dump()) << "carried over a second time";
}

}  // namespace
