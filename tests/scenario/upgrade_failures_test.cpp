// How an upgrade fails, step by step: a shell line left unanswered, a file the controller refuses,
// a connection that drops in the middle of a file, a payload file that cannot be read, and a
// controller that does not come back after its upgrade script. Each ends with its own lines, the
// verdict and "Done", and nothing after the failed step reaches the controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/services.h"
#include "tests/scenario/upgrade_lines.h"
#include "tests/scenario/upgrade_scene.h"
#include "tests/support/fake_controllers.h"
#include "upgrade/pkglift_operations.h"

namespace {

using testing_support::Append;
using testing_support::FileSent;
using testing_support::kRunFailed;
using testing_support::kShellSteps;
using testing_support::Lines;
using testing_support::Opening;
using testing_support::PatternBytes;
using testing_support::ShellsAnswered;
using testing_support::UpgradeScene;

constexpr char kLinuxType[] = "r5 i.MX6";
constexpr char kRefused[] = "Cannot Send File, refused by gateway";

// Builds the line the dialog writes for a payload file found changed: two spaces sit before
// "Changes Detected" and one after it, and the expected logs must match them byte for byte. For
// example, Checking("a.bin") gives "Checking File: BSP/UPGRADE\a.bin  Changes Detected ".
std::string Checking(const std::string& name) { return "Checking File: BSP/UPGRADE\\" + name + "  Changes Detected "; }
// The Transfer line without its ending; the tests add " OK", " Error Sending Chunk" or nothing, as
// the outcome of the attempt decides.
std::string Transfer(const std::string& name) { return "Transfer File: BSP/UPGRADE\\" + name; }

// The differences between neighbours.
std::vector<uint32_t> Gaps(const std::vector<uint32_t>& ticks) {
  std::vector<uint32_t> gaps;
  // For n ticks this gives n-1 gaps, and none for empty or single input; the subtraction is
  // unsigned and would wrap if a tick came before its neighbour. For example, {100, 1600, 3100}
  // gives {1500, 1500}.
  for (size_t i = 1; i < ticks.size(); ++i) gaps.push_back(ticks[i] - ticks[i - 1]);
  return gaps;
}

// The files of the simulated world, except that reading one file from a given offset on fails: a
// failing read first moves the file position halfway through what was asked, as a read cut short
// by a bad sector does, and then reports kReadError. After `failures` such reads (-1: never) the
// file reads normally again.
class FlakyFiles : public platform::FileService {
 public:
  // GetLastError reports EIO right after a failing read, and the expected "ERROR = " lines are
  // built from this value.
  static constexpr int kReadError = EIO;

  // Installs itself as the file service beside the world's other two services and keeps what was
  // installed before. inner is declared before previous, so platform::Files() is fetched before
  // Install replaces it. It must be declared after the scene so that it is destroyed first.
  FlakyFiles(platform::virtual_lan::World& world, std::string name, int64_t failFrom, int failures)
      : inner(platform::Files()),
        name(std::move(name)),
        failFrom(failFrom),
        failuresLeft(failures),
        previous(platform::Install(platform::Services{&world, &world, this})) {}
  // Puts back the services that were installed at construction, so later code sees the usual file
  // service again.
  ~FlakyFiles() override { platform::Install(previous); }

  // The ticks of the reads that failed.
  std::vector<uint32_t> failedReads;

  platform::File OpenFile(const std::string& path, platform::Access access,
                          platform::Disposition disposition) override {
    // Every call clears failedLast, so GetLastError reports kReadError only when the call just
    // before it was a failed read.
    failedLast = false;
    platform::File f = inner.OpenFile(path, access, disposition);
    // A path is watched when it ends with name, so ".../big.bin" matches "big.bin".
    bool ours = path.size() >= name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0;
    // Only handles that opened are tracked, and CloseFile drops them, so a handle number reused
    // later for another file is not taken for this one.
    if (f != platform::kInvalidFile && ours) watched.insert(f);
    return f;
  }
  int ReadFile(platform::File f, void* buffer, uint32_t size, uint32_t* done) override {
    failedLast = false;
    // SeekFile by 0 from Current returns the position. Reads pass through for unwatched handles,
    // after the failures are spent, or before failFrom. With failFrom 100000 and 100000-byte
    // reads, the read at 0 passes and the read at 100000 fails.
    if (!watched.count(f) || failuresLeft == 0 || inner.SeekFile(f, 0, platform::SeekOrigin::Current) < failFrom) {
      return inner.ReadFile(f, buffer, size, done);
    }
    // Reads half of what was asked and ignores its result, so the position moves on by up to
    // size/2 and done holds that count. For example, a failing 100000-byte read at 100000 leaves
    // the position at 150000.
    inner.ReadFile(f, buffer, size / 2, done);
    // Only a positive count counts down; -1 never reaches 0, so every read from failFrom on keeps
    // failing.
    if (failuresLeft > 0) --failuresLeft;
    failedReads.push_back(platform::GetTickCount());
    failedLast = true;
    // 0 reports the failure; the caller then learns the code through GetLastError.
    return 0;
  }
  int WriteFile(platform::File f, const void* data, uint32_t size, uint32_t* done) override {
    failedLast = false;
    return inner.WriteFile(f, data, size, done);
  }
  int64_t SeekFile(platform::File f, int64_t distance, platform::SeekOrigin origin) override {
    failedLast = false;
    return inner.SeekFile(f, distance, origin);
  }
  int64_t GetFileSize(platform::File f) override {
    failedLast = false;
    return inner.GetFileSize(f);
  }
  int CloseFile(platform::File f) override {
    failedLast = false;
    watched.erase(f);
    return inner.CloseFile(f);
  }
  int FlushFile(platform::File f) override {
    failedLast = false;
    return inner.FlushFile(f);
  }
  int ReplaceFile(const std::string& from, const std::string& to) override {
    failedLast = false;
    return inner.ReplaceFile(from, to);
  }
  int DeleteFile(const std::string& path) override {
    failedLast = false;
    return inner.DeleteFile(path);
  }
  int ListDirectory(const std::string& folder, std::vector<platform::DirectoryEntry>* entries) override {
    failedLast = false;
    return inner.ListDirectory(folder, entries);
  }
  int CopyFile(const std::string& from, const std::string& to, bool failIfExists) override {
    failedLast = false;
    return inner.CopyFile(from, to, failIfExists);
  }
  uint32_t GetFileAttributes(const std::string& path) override {
    failedLast = false;
    return inner.GetFileAttributes(path);
  }
  int SetFileAttributes(const std::string& path, uint32_t attributes) override {
    failedLast = false;
    return inner.SetFileAttributes(path, attributes);
  }
  // These two leave failedLast as it is, unlike the other calls.
  std::string GetCurrentDirectory() override { return inner.GetCurrentDirectory(); }
  int SetCurrentDirectory(const std::string& path) override { return inner.SetCurrentDirectory(path); }
  int GetLastError() override { return failedLast ? kReadError : inner.GetLastError(); }

 private:
  platform::FileService& inner;
  const std::string name;
  const int64_t failFrom;
  int failuresLeft;
  std::set<platform::File> watched;
  bool failedLast = false;
  platform::Services previous;
};

// ---------------------------------------------------------------------------------------------
// shell lines

TEST(UpgradeFailures, AShellLineLeftUnansweredFailsItsStepAfterSixtySecondsAndNothingAfterItRuns) {
  // Operation 1 fails before anything runs, operation 5 is the last before the payload is sent,
  // and operation 6 is the first after it, so only that case sends a.bin.
  const struct { int operation; } cases[] = {{1}, {5}, {6}};
  for (const auto& c : cases) {
    SCOPED_TRACE("operation " + std::to_string(c.operation));
    const testing_support::ShellStep& step = kShellSteps[c.operation - 1];
    UpgradeScene scene;
    // The site gives no answer to exactly this command; every other command is answered.
    scene.site.Config().faults.ignoredCommands = {step.command};
    scene.site.WritePayload("a.bin", PatternBytes(3000, 1));
    scene.Run();

    Lines expected = Opening(kLinuxType);
    // The cap at 5 keeps the payload between operations 5 and 6. For operation 6 this gives
    // ShellsAnswered(1, 5), then FileSent, then ShellsAnswered(6, 5), which is empty because first
    // is past last; for operation 1 both calls are empty.
    Append(expected, ShellsAnswered(1, std::min(c.operation - 1, 5)));
    if (c.operation > 5) Append(expected, FileSent("a.bin"));
    Append(expected, ShellsAnswered(6, c.operation - 1));
    Append(expected, {"Executing [" + std::string(step.command) + "] ...", step.wait, step.failure, kRunFailed});
    EXPECT_EQ(scene.installer.atClose.log, expected);
    EXPECT_EQ(scene.installer.atClose.button, "Done");
    ASSERT_EQ(scene.installer.boxes.size(), 1u) << "a run that failed speaks for itself";

    const uint32_t asked = scene.TickOf("Executing [" + std::string(step.command) + "] ...");
    const uint32_t failed = scene.TickOf(step.failure);
    // The wait for an answer lasts 60 to 60.1 s of simulated time.
    EXPECT_GE(failed - asked, 60000u);
    EXPECT_LE(failed - asked, 60100u);
    // At least 5 s pass between the step's failure line and the verdict, and at most one step
    // period more.
    EXPECT_GE(scene.TickOf(kRunFailed) - failed, 5000u);
    EXPECT_LE(scene.TickOf(kRunFailed) - failed, 5000u + kStepPeriodMs);

    // The controller heard every line up to the unanswered one, and no request after it.
    Lines commands;
    // The list includes the unanswered command itself, since the controller received it.
    for (int operation = 1; operation <= c.operation; ++operation) {
      commands.push_back(kShellSteps[operation - 1].command);
    }
    EXPECT_EQ(scene.site.CommandsReceived(), commands);
    std::vector<int> codes = scene.site.RequestCodes();
    ASSERT_FALSE(codes.empty());
    // Each case must leave 8376 as the last request code the controller logged.
    EXPECT_EQ(codes.back(), 8376);
    EXPECT_EQ(scene.site.LogLinesWith(" no answer (fault)").size(), 1u);
  }
}

// ---------------------------------------------------------------------------------------------
// files the controller refuses

TEST(UpgradeFailures, AFileRefusedFiveTimesOneAndAHalfSecondsApartFailsTheUpgrade) {
  UpgradeScene scene;
  // The refused path is the controller's path for the file, with its backslash.
  scene.site.Config().faults.refusedFiles = {"BSP/UPGRADE\\a.bin"};
  scene.site.WritePayload("a.bin", PatternBytes(20000, 1));
  scene.Run();

  Lines expected = Opening(kLinuxType);
  Append(expected, ShellsAnswered(1, 5));
  // Five attempts, each with its three lines, then the verdict.
  for (int attempt = 0; attempt < 5; ++attempt) Append(expected, {Checking("a.bin"), Transfer("a.bin"), kRefused});
  expected.push_back(kRunFailed);
  EXPECT_EQ(scene.installer.atClose.log, expected);
  EXPECT_EQ(scene.installer.atClose.button, "Done");
  EXPECT_EQ(scene.installer.boxes.size(), 1u);

  // The controller logs "request 14032" once per attempt, and consecutive attempts are 1.5 to 1.55
  // s apart.
  std::vector<uint32_t> announced = scene.site.TicksOf("request 14032");
  ASSERT_EQ(announced.size(), 5u);
  for (uint32_t gap : Gaps(announced)) {
    EXPECT_GE(gap, 1500u);
    EXPECT_LE(gap, 1550u);
  }
  EXPECT_EQ(scene.site.CommandsReceived().size(), 5u) << "operation 6 never ran";
  EXPECT_FALSE(scene.site.OnController("a.bin"));
}

TEST(UpgradeFailures, ThePlayerRefusedOnceIsGivenUpWithAWarningAndTheUpgradeCompletes) {
  // For each spelling the warning names VRPLAYER.EXE in upper case, and the upgrade still
  // completes.
  for (const char* name : {"VRPLAYER.EXE", "vrplayer.exe", "VrPlayer.Exe"}) {
    SCOPED_TRACE(name);
    UpgradeScene scene;
    scene.site.Config().faults.refusedFiles = {std::string("BSP/UPGRADE\\") + name};
    scene.site.WritePayload(name, PatternBytes(20000, 1));
    scene.Run();

    Lines expected = Opening(kLinuxType);
    Append(expected, ShellsAnswered(1, 5));
    // One refusal, one warning and no retry; then operations 6 and 7 and the return run as usual.
    Append(expected, {Checking(name), Transfer(name), kRefused, "WARNING: Failed to update VRPLAYER.EXE"});
    Append(expected, ShellsAnswered(6, 7));
    Append(expected, testing_support::ReturnSeenAndCompleted());
    EXPECT_EQ(scene.installer.atClose.log, expected);
    EXPECT_EQ(scene.installer.atClose.button, "OK");
    EXPECT_EQ(scene.installer.boxes.size(), 1u);
    EXPECT_EQ(scene.site.TicksOf("request 14032").size(), 1u) << "no second attempt";
  }
}

// ---------------------------------------------------------------------------------------------
// the connection and the payload

// The announcement holds a file's size as a signed 32-bit integer. A file beyond it fails its step
// at once, with a line that names it, before anything of it is asked or sent: announced with a
// wrapped size it would count as sent, and the upgrade would complete without it. Sparse files:
// nothing of them is ever read.
TEST(UpgradeFailures, AFileTooLargeToAnnounceFailsItsStepAtOnceAndTheUpgradeFails) {
  // INT32_MAX + 1 is the smallest size that does not fit. 5 << 30 is 5368709120, and 5368709120 -
  // 4294967296 = 1073741824, a size that would look valid once wrapped to 32 bits.
  for (const uint64_t bytes : {uint64_t{INT32_MAX} + 1, uint64_t{5} << 30}) {
    SCOPED_TRACE(bytes);
    UpgradeScene scene;
    scene.site.WritePayload("a.bin", PatternBytes(20000, 1));
    scene.site.WritePayload("huge.bin", {});
    // WritePayload makes the file empty and resize_file grows it without writing its bytes.
    std::filesystem::resize_file(scene.site.PayloadFolder() + "/huge.bin", bytes);
    scene.Run();

    Lines expected = Opening(kLinuxType);
    Append(expected, ShellsAnswered(1, 5));
    // The files before huge.bin in the payload order are sent whole; the loop stops at huge.bin,
    // so no file after it appears.
    for (const std::string& name : scene.site.PayloadOrder()) {
      if (name == "huge.bin") {
        expected.push_back("ERROR: File Too Large: BSP/UPGRADE\\huge.bin is " + std::to_string(bytes) +
                           " bytes, more than the 2147483647 a transfer can announce");
        break;
      }
      Append(expected, FileSent(name));
    }
    expected.push_back(kRunFailed);
    EXPECT_EQ(scene.installer.atClose.log, expected);
    EXPECT_EQ(scene.installer.atClose.button, "Done");
    // No controller log line names huge.bin, so no request about it was made.
    EXPECT_TRUE(scene.site.LogLinesWith("[BSP/UPGRADE\\huge.bin]").empty()) << "nothing of it was asked";
    EXPECT_EQ(scene.site.CommandsReceived().size(), 5u) << "operation 6 never ran";
  }
}

TEST(UpgradeFailures, AConnectionDroppedInTheMiddleOfAFileFailsItsRetriesAndTheUpgrade) {
  UpgradeScene scene;
  // The site drops the connection once 150000 bytes of the file's chunks have arrived, out of a
  // 1000000-byte file.
  scene.site.Config().faults.dropAfterChunkBytes = 150000;
  scene.site.WritePayload("big.bin", PatternBytes(1000000, 3));
  scene.Run();

  Lines expected = Opening(kLinuxType);
  Append(expected, ShellsAnswered(1, 5));
  Append(expected, {Checking("big.bin"), Transfer("big.bin") + " Error Sending Chunk"});
  // Every attempt after the drop meets a dead session: nothing is compared, nothing announced.
  for (int attempt = 1; attempt < 5; ++attempt) Append(expected, {Checking("big.bin"), Transfer("big.bin"), kRefused});
  expected.push_back(kRunFailed);
  EXPECT_EQ(scene.installer.atClose.log, expected);
  EXPECT_EQ(scene.installer.atClose.button, "Done");

  // Only the first attempt was announced to the controller; the later attempts never reached it.
  EXPECT_EQ(scene.site.TicksOf("request 14032").size(), 1u);
  EXPECT_EQ(scene.site.LogLinesWith("upload of BSP/UPGRADE\\big.bin cut short at 150000 of 1000000 bytes").size(), 1u);
  // The controller keeps exactly the 150000 bytes that arrived before the drop.
  EXPECT_EQ(scene.site.StoredOnController("big.bin").size(), 150000u);
  EXPECT_EQ(scene.site.CommandsReceived().size(), 5u);
}

TEST(UpgradeFailures, AChunkThatCannotBeReadIsTriedFiveTimesHalfASecondApartInEachOfFiveAttempts) {
  UpgradeScene scene;
  scene.site.WritePayload("big.bin", PatternBytes(250000, 3));
  // From offset 100000 on, every read of big.bin fails, since -1 never runs out.
  FlakyFiles files(scene.world, "big.bin", 100000, -1);
  scene.Run();

  // The first 100000 bytes read normally, so the line names the chunk that starts at 100000.
  const std::string readError =
      "Error Reading 100000 bytes at 100000 of 250000 ERROR = " + std::to_string(FlakyFiles::kReadError);
  Lines expected = Opening(kLinuxType);
  Append(expected, ShellsAnswered(1, 5));
  // Each attempt logs its two file lines and then one error per try: five tries in each of five
  // attempts.
  for (int attempt = 0; attempt < 5; ++attempt) {
    Append(expected, {Checking("big.bin"), Transfer("big.bin")});
    for (int tries = 0; tries < 5; ++tries) expected.push_back(readError);
  }
  expected.push_back(kRunFailed);
  EXPECT_EQ(scene.installer.atClose.log, expected);
  EXPECT_EQ(scene.installer.atClose.button, "Done");

  // 5 attempts × 5 tries gives 25 failed reads.
  ASSERT_EQ(files.failedReads.size(), 25u);
  std::vector<uint32_t> gaps = Gaps(files.failedReads);
  for (size_t i = 0; i < gaps.size(); ++i) {
    SCOPED_TRACE("after failed read " + std::to_string(i + 1));
    // Gaps 1 to 4 in each group of five lie inside one attempt and are exactly 500 ms. Every fifth
    // gap crosses into the next attempt; for example, the gap between read 5 and read 6 is 2000 to
    // 2100 ms.
    if ((i + 1) % 5 != 0) {
      EXPECT_EQ(gaps[i], 500u);
    } else {
      // The last try's pause, then the pause between attempts.
      EXPECT_GE(gaps[i], 500u + 1500u);
      EXPECT_LE(gaps[i], 500u + 1500u + 100u);
    }
  }
  // Each of the five attempts was announced once, and operation 6 never ran.
  EXPECT_EQ(scene.site.TicksOf("request 14032").size(), 5u);
  EXPECT_EQ(scene.site.CommandsReceived().size(), 5u);
}

TEST(UpgradeFailures, AChunkReadThatFailsOnceIsReadAgainFromTheChunksStartSoTheControllerGetsTheFile) {
  UpgradeScene scene;
  const std::vector<uint8_t> big = PatternBytes(250000, 3);
  scene.site.WritePayload("big.bin", big);
  // Only the first read from 100000 fails; the retry reads normally.
  FlakyFiles files(scene.world, "big.bin", 100000, 1);
  scene.Run();

  Lines expected = Opening(kLinuxType);
  Append(expected, ShellsAnswered(1, 5));
  // The file's " OK" goes behind the last line, which is the read error by then.
  Append(expected,
         {Checking("big.bin"), Transfer("big.bin"),
          "Error Reading 100000 bytes at 100000 of 250000 ERROR = " + std::to_string(FlakyFiles::kReadError) + " OK"});
  Append(expected, ShellsAnswered(6, 7));
  Append(expected, testing_support::ReturnSeenAndCompleted());
  EXPECT_EQ(scene.installer.atClose.log, expected);
  EXPECT_EQ(scene.installer.atClose.button, "OK");
  EXPECT_EQ(files.failedReads.size(), 1u);
  EXPECT_EQ(scene.site.StoredOnController("big.bin"), big);
}

// ---------------------------------------------------------------------------------------------
// the wait for the controller's return

TEST(UpgradeFailures, AControllerThatNeverComesBackIsWaitedForTenMinutesAndTheUpgradeFails) {
  UpgradeScene scene;
  scene.site.Config().faults.neverReturn = true;
  // A five-byte script, so operation 7 has an upgrade.sh to start.
  scene.site.WritePayload("upgrade.sh", {'e', 'c', 'h', 'o', '\n'});
  scene.installer.awaitRelisting = false;
  scene.Run();

  Lines expected = Opening(kLinuxType);
  Append(expected, ShellsAnswered(1, 5));
  Append(expected, FileSent("upgrade.sh"));
  Append(expected, ShellsAnswered(6, 7));
  Append(expected, {testing_support::kReturnInitiated, testing_support::kReturnWaiting, kRunFailed});
  EXPECT_EQ(scene.installer.atClose.log, expected);
  EXPECT_EQ(scene.installer.atClose.button, "Done");
  EXPECT_EQ(scene.installer.boxes.size(), 1u);

  // Operation 7's answer; the return wait starts after it.
  const uint32_t scriptAnswered = scene.TickOf("Operation [sh /MIRU/BSP/UPGRADE/upgrade.sh &] success");
  const uint32_t waiting = scene.TickOf(testing_support::kReturnInitiated);
  const uint32_t verdict = scene.TickOf(kRunFailed);
  // The wait's first line follows the script's answer by 2 s, plus at most two step periods.
  EXPECT_GE(waiting - scriptAnswered, 2000u);
  EXPECT_LE(waiting - scriptAnswered, 2000u + 2 * kStepPeriodMs);
  // 3000 passes of 200 ms, then the failure report's pause.
  EXPECT_GE(verdict - waiting, 3000u * 200u + 5000u);
  // 3000 × 200 ms is 600000 ms, ten minutes; with the 5 s pause the verdict comes 605 to 606 s
  // after the wait began.
  EXPECT_LE(verdict - waiting, 3000u * 200u + 5000u + 1000u);
  // The script ran once, and the controller stays off the air to the end.
  EXPECT_EQ(scene.site.Controller().UpgradeRuns(), 1);
  EXPECT_FALSE(scene.site.Controller().OnAir());
}

TEST(UpgradeFailures, TheWaitEndsAtTheFirstPassesAfterTheControllerIsBack) {
  UpgradeScene scene;
  // The controller is back 40 s after its upgrade script starts.
  scene.site.Config().rebootSeconds = 40;
  scene.site.WritePayload("upgrade.sh", {'e', 'c', 'h', 'o', '\n'});
  scene.Run();

  EXPECT_EQ(scene.installer.atClose.button, "OK");
  std::vector<uint32_t> back = scene.site.TicksOf("back on the air");
  ASSERT_EQ(back.size(), 1u);
  const uint32_t seen = scene.TickOf(testing_support::kReturnSeen);
  ASSERT_NE(seen, 0u);
  EXPECT_GT(seen, back[0]);
  // The wait sees it within two passes after the site logs "back on the air".
  EXPECT_LE(seen - back[0], 2 * kReturnPassSleepMs);
  const uint32_t scriptAnswered = scene.TickOf("Operation [sh /MIRU/BSP/UPGRADE/upgrade.sh &] success");
  EXPECT_GE(seen - scriptAnswered, 40000u) << "the wait lasted the reboot";
}

TEST(UpgradeFailures, AnswersOfAnotherControllerNeverEndTheWait) {
  UpgradeScene scene;
  scene.site.Config().faults.neverReturn = true;
  scene.site.WritePayload("upgrade.sh", {'e', 'c', 'h', 'o', '\n'});
  // A second simulated controller with its own MAC answers every probe the wait sends.
  testing_support::FakeControllers others(scene.world);
  testing_support::FakeController& other = others.Add(testing_support::Controller(30, 9, 0, "0050C2000099"));
  scene.installer.awaitRelisting = false;
  scene.Run();

  const Lines& log = scene.installer.atClose.log;
  ASSERT_GE(log.size(), 3u);
  // The run still ends with the return wait's two lines and the failure verdict.
  EXPECT_EQ(Lines(log.end() - 3, log.end()),
            (Lines{testing_support::kReturnInitiated, testing_support::kReturnWaiting, kRunFailed}));
  // The Done button marks a failed run even though the other controller answered.
  EXPECT_EQ(scene.installer.atClose.button, "Done");
  // The other controller heard, and answered, the probe of every pass.
  EXPECT_GE(other.probesSeen, 3000);
}

TEST(UpgradeFailures, AControllerBackAfterMinutesIsSeenAmongOthersThatAnswerEveryProbe) {
  // Three other controllers answer each probe the wait sends; their answers pile up far faster
  // than one a pass, so the target's own, once it is back, must not wait behind them or be lost.
  UpgradeScene scene;
  // The target comes back only after 300 s, five minutes into the wait.
  scene.site.Config().rebootSeconds = 300;
  scene.site.WritePayload("upgrade.sh", {'e', 'c', 'h', 'o', '\n'});
  testing_support::FakeControllers others(scene.world);
  // Three controllers whose last number is 30, 31 and 32, each with a MAC built from that number.
  for (uint8_t last : {30, 31, 32}) {
    others.Add(testing_support::Controller(last, 9, 0, ("0050C20000" + std::to_string(last)).c_str()));
  }
  scene.installer.awaitRelisting = false;
  scene.Run();

  EXPECT_EQ(scene.installer.atClose.button, "OK");
  std::vector<uint32_t> back = scene.site.TicksOf("back on the air");
  ASSERT_EQ(back.size(), 1u);
  const uint32_t seen = scene.TickOf(testing_support::kReturnSeen);
  ASSERT_NE(seen, 0u) << "the controller came back, yet the wait did not see it";
  // Even behind the others' answers, the target is seen within two passes of its return.
  EXPECT_LE(seen - back[0], 2 * kReturnPassSleepMs);
}

}  // namespace
