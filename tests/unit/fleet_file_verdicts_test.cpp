// Each planned file's verdict, read off an upgrade's final log as the copy step writes it: what an
// installer would conclude from the same lines.
#include "fleet/file_verdicts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/scenario/upgrade_lines.h"

namespace {

using namespace testing_support;

const std::string kA = "BSP/UPGRADE\\a.bin";
const std::string kB = "BSP/UPGRADE\\b.bin";
const std::string kPlayer = "BSP/UPGRADE\\VRPLAYER.EXE";

// The lines of one attempt that broke off after the comparison found changes.
Lines BrokenTransfer(const std::string& name) {
  return {"Checking File: BSP/UPGRADE\\" + name + "  Changes Detected ",
          "Transfer File: BSP/UPGRADE\\" + name + " Error Sending Chunk"};
}

Lines Refused(const std::string& name) {
  return {"Checking File: BSP/UPGRADE\\" + name + "  Changes Detected ", "Transfer File: BSP/UPGRADE\\" + name,
          "Cannot Send File, refused by gateway"};
}

Lines Join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) Append(all, part);
  return all;
}

TEST(FileVerdicts, EachPlannedFileIsJudgedByWhatTheLogSaysOfIt) {
  const struct {
    const char* name;
    std::vector<std::string> planned;
    Lines log;
    bool completed;
    std::vector<std::string> verdicts;  // in the plan's order
  } cases[] = {
      {"unchanged and sent", {kA, kB}, Join({FileSent("a.bin"), {FileSkipped("b.bin")}}), true, {"sent", "unchanged"}},
      {"sent after a failed attempt", {kA}, Join({BrokenTransfer("a.bin"), FileSent("a.bin")}), false, {"sent"}},
      {"every attempt broke", {kA}, Join({BrokenTransfer("a.bin"), BrokenTransfer("a.bin"), BrokenTransfer("a.bin")}),
       false, {"failed"}},
      {"refused, and the next never reached", {kA, kB}, Join({Refused("a.bin"), Refused("a.bin"), Refused("a.bin")}),
       false, {"failed", "failed"}},
      {"a run that stopped before the files", {kA, kB}, ShellsAnswered(1, 3), false, {"failed", "failed"}},
      // This PC as the target copies without comparing and says no OK: the completed run vouches.
      {"copied on this PC, completed", {kA, kB},
       {"Transfer File: BSP/UPGRADE\\a.bin", "Transfer File: BSP/UPGRADE\\b.bin", kRunCompleted}, true,
       {"sent", "sent"}},
      {"copied on this PC, not completed", {kA}, {"Transfer File: BSP/UPGRADE\\a.bin"}, false, {"failed"}},
      // The player file is given up with a warning and the run goes on to complete without it.
      {"the player file given up", {kA, kPlayer},
       Join({FileSent("a.bin"), BrokenTransfer("VRPLAYER.EXE"), {"WARNING: Failed to update VRPLAYER.EXE"},
             ReturnSeenAndCompleted()}),
       true, {"sent", "failed"}},
      {"the player file sent", {kPlayer, kA}, Join({FileSent("VRPLAYER.EXE"), FileSent("a.bin")}), true,
       {"sent", "sent"}},
      // The warning names the player file only: the other files of a completed run keep the run's word.
      {"the warning and a local copy", {kPlayer, kA},
       {"Transfer File: BSP/UPGRADE\\VRPLAYER.EXE", "WARNING: Failed to update VRPLAYER.EXE",
        "Transfer File: BSP/UPGRADE\\a.bin", kRunCompleted},
       true, {"failed", "sent"}},
      // A name that only begins like a planned one is another file.
      {"a longer name", {kA},
       {"Transfer File: BSP/UPGRADE\\a.bin.old OK", "Checking File: BSP/UPGRADE\\a.bin.old  CheckSum OK"}, false,
       {"failed"}},
      {"nothing planned", {}, ReturnSeenAndCompleted(), true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<fleet::FileVerdict> verdicts = fleet::FileVerdicts(c.planned, c.log, c.completed);
    ASSERT_EQ(verdicts.size(), c.planned.size());
    for (size_t i = 0; i < verdicts.size(); ++i) {
      EXPECT_EQ(verdicts[i].path, c.planned[i]);
      EXPECT_EQ(verdicts[i].verdict, c.verdicts[i]) << c.planned[i];
    }
  }
}

}  // namespace
