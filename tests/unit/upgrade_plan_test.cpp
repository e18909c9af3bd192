// The upgrade dialog's plan and its two bars, without running a step: which steps a controller's
// upgrade is made of and in what order, which payload files a WinCE controller does not take, and
// the bars' arithmetic.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "discovery/device_record.h"
#include "tests/support/controller_site.h"
#include "tests/support/fake_controllers.h"
#include "tests/support/test_world.h"
#include "upgrade/copy_file.h"
#include "upgrade/pkglift_operations.h"
#include "upgrade/plan.h"
#include "upgrade/update_dialog.h"
#include "upgrade/verify_files.h"

namespace {

using testing_support::PatternBytes;
using Names = std::vector<std::string>;

// A controller's record as discovery would make it.
DeviceRecord Device(int type, int subtype = 0) {
  // Builds a discovery answer for a controller of this type and subtype, then parses its bytes
  // into a record, so the dialog reads the same fields it would from a real answer.
  testing_support::DiscoveryAnswer answer = testing_support::Controller(20, type, subtype, "0050C2000001");
  return DeviceRecord(testing_support::AnswerBytes(answer).data(), answer.address);
}

// The PC with its payload folder; the plan's probe sockets open on its simulated LAN.
class Plan : public ::testing::Test {
 protected:
  // The site is built from the world, so `world` must stay declared before `site`; members are
  // initialised in declaration order.
  Plan() : site(world) {}

  // What each step of the dialog's plan is: "1" to "8" for the operations, the local name for a file.
  static Names Describe(CUpdateDlg& dialog) {
    // Walks the dialog's steps from head to tail. Any step of a type not listed becomes "?", so an
    // unexpected step fails the comparison instead of being skipped.
    Names steps;
    CVRObList::POSITION at = dialog.Steps().GetHeadPosition();
    while (at) {
      auto* step = static_cast<CUpdateProc*>(dialog.Steps().GetNext(at));
      if (auto* file = dynamic_cast<CCopyFile*>(step)) {
        steps.push_back(file->localName);
      } else if (auto* shell = dynamic_cast<CPkgLiftShellOperation*>(step)) {
        steps.push_back(std::to_string(OperationNumber(*shell)));
      } else if (dynamic_cast<CPkgLiftOperation8*>(step)) {
        steps.push_back("8");
      } else if (dynamic_cast<CVerifyFiles*>(step)) {
        steps.push_back("verify");
      } else {
        steps.push_back("?");
      }
    }
    return steps;
  }

  // Maps a shell step to its place in the plan by exact command text: "mkdir /MIRU/BSP" gives 2
  // and "sh /MIRU/BSP/UPGRADE/upgrade.sh &" gives 7. Any other command gives 0, which no expected
  // plan contains.
  static int OperationNumber(CPkgLiftShellOperation& step) {
    const std::string command = step.Operation().command;
    const char* commands[] = {"umount /MIRU/BSP",
                              "mkdir /MIRU/BSP",
                              "mount /dev/mmcblk0p4 /MIRU/BSP",
                              "rm -Rf /MIRU/BSP/UPGRADE",
                              "mkdir /MIRU/BSP/UPGRADE",
                              "chmod -R 755 /MIRU/BSP",
                              "sh /MIRU/BSP/UPGRADE/upgrade.sh &"};
    for (int i = 0; i < 7; ++i) {
      if (command == commands[i]) return i + 1;
    }
    return 0;
  }

  testing_support::TestWorld world;
  testing_support::ControllerSite site;
};

// Number names from first to last, inclusive; an empty list when first is greater than last.
Names Operations(int first, int last) {
  Names names;
  for (int i = first; i <= last; ++i) names.push_back(std::to_string(i));
  return names;
}

// Joins the parts in the order given, so the expected plans read in step order.
Names Concat(std::initializer_list<Names> parts) {
  Names all;
  for (const Names& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Of the five files written at the top, plus one in a subfolder, only three count as payload. The
// dot-names and the subfolder's file are left out. The file order is taken from the site rather
// than from the order of writing.
TEST_F(Plan, OperationsOneToFiveThenEveryPayloadFileThenSixSevenAndTheWait) {
  site.WritePayload("b.bin", PatternBytes(10, 1));
  site.WritePayload("a.bin", PatternBytes(20, 2));
  site.WritePayload("upgrade.sh", PatternBytes(5, 3));
  site.WritePayload(".hidden", PatternBytes(5, 4));
  site.WritePayload(".DS_Store", PatternBytes(5, 5));
  std::filesystem::create_directories(site.PayloadFolder() + "/sub");
  testing_support::WriteHostFile(site.PayloadFolder() + "/sub/inner.bin", PatternBytes(5, 6));
  DeviceRecord device = Device(9);
  CUpdateDlg dialog(nullptr, &device);

  const Names files = site.PayloadOrder();
  EXPECT_EQ(files.size(), 3u);
  EXPECT_EQ(Describe(dialog), Concat({Operations(1, 5), files, Operations(6, 8)}));
}

// The BSP folder is removed before each case; in the second case PayloadFolder() is called for its
// effect of making an empty folder. Either way only the eight operations remain, and there is no
// work to count.
TEST_F(Plan, WithoutFilesToSendThePlanHoldsTheOperationsOnly) {
  const struct {
    const char* what;
    bool makeFolder;
  } cases[] = {{"no payload folder", false}, {"an empty payload folder", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(site.Base() + "/pc/BSP");
    if (c.makeFolder) site.PayloadFolder();
    DeviceRecord device = Device(9);
    CUpdateDlg dialog(nullptr, &device);
    EXPECT_EQ(Describe(dialog), Operations(1, 8));
    EXPECT_EQ(dialog.GetTotalWork(), 0u);
  }
}

// Even with a payload file present, these types get no steps at all, not even the shell
// operations.
TEST_F(Plan, ControllersThatTakeNoBoardSupportPackageHaveAnEmptyPlan) {
  site.WritePayload("a.bin", PatternBytes(20, 2));
  for (int type : {0, 2, 3, 4, 5, 10, 99}) {
    SCOPED_TRACE("type " + std::to_string(type));
    DeviceRecord device = Device(type, 1);
    CUpdateDlg dialog(nullptr, &device);
    EXPECT_TRUE(dialog.Steps().IsEmpty());
  }
}

// Per the table, a DLL on a WinCE controller passes only under these names, compared without
// regard to case. "VR_SSL" may be followed by more before ".DLL", but nothing may come before it,
// and ".dll" must be the whole extension.
TEST_F(Plan, AWinCeControllerTakesOnlyItsOwnTlsLibrariesAmongTheDlls) {
  const struct {
    const char* name;
    bool winCe;  // allowed on types 6 and 7; every other type takes every file
  } cases[] = {
      {"VR_SSL.DLL", true},   {"vr_ssl.dll", true},    {"VR_SSL_NEW.DLL", true},
      {"LIBEAY32.DLL", true}, {"libeay32.dll", true},  {"SSLEAY32.Dll", true},
      {"other.dll", false},   {"OTHER.DLL", false},    {"LIBEAY.DLL", false},
      {"ssl.dll", false},     {"xVR_SSL.DLL", false},  {"app.exe", true},
      {"readme.txt", true},   {"other.dll.bak", true}, {"DLL", true},
      {"plugin.dl", true},    {"plugin.dlls", true},   {"noextension", true},
  };
  for (int type : {6, 7, 1, 8, 9, 100}) {
    DeviceRecord device = Device(type, 2);
    CUpdateDlg dialog(nullptr, &device);
    const bool winCe = type == 6 || type == 7;
    for (const auto& c : cases) {
      // The ternary binds looser than ||, so this reads (!winCe || c.winCe) ? 1 : 0: every file
      // passes on other types, and only the table's allowed names pass on types 6 and 7.
      EXPECT_EQ(dialog.IsPayloadFileAllowed(c.name), !winCe || c.winCe ? 1 : 0) << c.name << " on type " << type;
    }
  }
}

// What a look without an upgrade compares is what the dialog's own plan would copy, for every kind
// of controller: the same files, in the same order, read from the same paths.
TEST_F(Plan, TheFileCopiesOfAPlanMadeWithoutTheDialogAreTheDialogsOwn) {
  // Both plans must skip .hidden, and both must drop other.dll on the WinCE types. On types
  // without a full controller, both must come out empty.
  site.WritePayload("b.bin", PatternBytes(10, 1));
  site.WritePayload("other.dll", PatternBytes(20, 2));
  site.WritePayload("VR_SSL.DLL", PatternBytes(30, 3));
  site.WritePayload(".hidden", PatternBytes(5, 4));
  for (int type : {0, 1, 2, 6, 7, 8, 9, 100}) {
    SCOPED_TRACE("type " + std::to_string(type));
    DeviceRecord device = Device(type, 2);
    CUpdateDlg dialog(nullptr, &device);
    Names planned;
    CVRObList::POSITION at = dialog.Steps().GetHeadPosition();
    while (at) {
      if (auto* file = dynamic_cast<CCopyFile*>(static_cast<CUpdateProc*>(dialog.Steps().GetNext(at)))) {
        planned.push_back(file->LocalPath() + " as " + file->RemotePath());
      }
    }
    Names looked;
    for (const auto& copy : PlanFileCopies(device)) looked.push_back(copy->LocalPath() + " as " + copy->RemotePath());
    EXPECT_EQ(looked, planned);
    EXPECT_EQ(planned.empty(), !device.IsFullController());
  }
}

// --verify: one step between making the files executable (6) and starting the script (7) reads
// back the very files the copy steps send, from the same paths; without it the plan is unchanged.
TEST_F(Plan, AReadBackOfThePlannedFilesGoesBetweenOperationsSixAndSevenOnlyWhenAsked) {
  // Type 6 stands for WinCE (other.dll dropped, so 2 copies), while types 9 and 100 take all 3
  // files.
  site.WritePayload("b.bin", PatternBytes(10, 1));
  site.WritePayload("other.dll", PatternBytes(20, 2));
  site.WritePayload("VR_SSL.DLL", PatternBytes(30, 3));
  for (int type : {9, 6, 100}) {
    for (int verify : {0, 1}) {
      SCOPED_TRACE("type " + std::to_string(type) + (verify ? " verified" : ""));
      DeviceRecord device = Device(type, 2);
      // The third argument asks for the read-back step.
      CUpdateDlg dialog(nullptr, &device, verify);
      Names copied;
      Names copiedPaths;
      Names readBack;
      CVRObList::POSITION at = dialog.Steps().GetHeadPosition();
      while (at) {
        auto* step = static_cast<CUpdateProc*>(dialog.Steps().GetNext(at));
        if (auto* file = dynamic_cast<CCopyFile*>(step)) {
          copied.push_back(file->localName);
          copiedPaths.push_back(file->LocalPath() + " as " + file->RemotePath());
        } else if (auto* verifying = dynamic_cast<CVerifyFiles*>(step)) {
          for (const auto& copy : verifying->Copies()) readBack.push_back(copy->LocalPath() + " as " + copy->RemotePath());
        }
      }
      EXPECT_EQ(copied.size(), type == 6 ? 2u : 3u) << "a WinCE controller takes only its own DLLs";
      EXPECT_EQ(Describe(dialog), Concat({Operations(1, 5), copied, {"6"}, verify ? Names{"verify"} : Names{}, {"7", "8"}}));
      EXPECT_EQ(readBack, verify ? copiedPaths : Names{});
    }
  }
}

// Sizes around the announcement's limit, in sparse files; dot-names and folders are not payload.
TEST_F(Plan, OnlyFilesBeyondWhatAnAnnouncementHoldsAreTooLargeWithTheirWholeSize) {
  // INT32_MAX itself still fits, so only the two larger files are reported. The 3 GiB dot-name is
  // not payload, so it is never measured.
  const std::pair<const char*, uint64_t> files[] = {
      {"at_limit.bin", uint64_t{INT32_MAX}}, {"past.bin", uint64_t{INT32_MAX} + 1},
      {"five_gib.bin", uint64_t{5} << 30},   {".hidden", uint64_t{3} << 30},
      {"small.bin", 10}};
  for (const auto& [name, bytes] : files) {
    // Writes an empty file; resize_file then extends it without writing the bytes, so the large
    // sizes cost no real disk space.
    site.WritePayload(name, {});
    std::filesystem::resize_file(site.PayloadFolder() + "/" + name, bytes);
  }
  std::filesystem::create_directory(site.PayloadFolder() + "/folder");
  std::map<std::string, int64_t> oversized;
  // Keys by name, so the check ignores the order OversizedPayloadFiles returns.
  for (const OversizedFile& file : OversizedPayloadFiles(GetPayloadRoot())) oversized[file.name] = file.bytes;
  EXPECT_EQ(oversized, (std::map<std::string, int64_t>{{"past.bin", int64_t{INT32_MAX} + 1},
                                                         {"five_gib.bin", int64_t{5} << 30}}));
}

// Below a total of 10000 bytes the bar stays at 0 whatever is done. From there on it shows done ×
// 100 / total, truncated: 9999 of 10000 gives 99, not 100. For 3000000000 of 4000000000 the
// product 3e11 overflows 32 bits, so the sum must be done wider to give 75.
TEST_F(Plan, TheItemBarShowsTheShareDoneOnlyForTenThousandBytesOrMore) {
  DeviceRecord device = Device(3, 1);
  CUpdateDlg dialog(nullptr, &device);
  const struct {
    uint32_t done;
    uint32_t total;
    int position;
  } cases[] = {
      {5000, 9999, 0},
      {9999, 9999, 0},
      {100, 100, 0},
      {0, 10000, 0},
      {5000, 10000, 50},
      {9999, 10000, 99},
      {10000, 10000, 100},
      // Done times 100 needs more than 32 bits here.
      {3000000000u, 4000000000u, 75},
      {4294967295u, 4294967295u, 100},
  };
  for (const auto& c : cases) {
    dialog.SetItemProgress(c.done, c.total);
    EXPECT_EQ(dialog.ItemBar().GetPos(), c.position) << c.done << " of " << c.total;
  }
}

TEST_F(Plan, TheTotalBarCountsThousandsOfBytesLeftInTheFileSteps) {
  const struct {
    const char* what;
    std::vector<uint32_t> sizes;      // of a.bin, b.bin
    std::vector<uint32_t> bytesDone;  // of each, then the bar updated
    uint32_t totalWork;
    int position;
  } cases[] = {
      {"nothing sent", {250000, 50000}, {0, 0}, 300, 0},
      {"a part of one file", {250000, 50000}, {100000, 0}, 300, 333},
      {"one file of two", {250000, 50000}, {250000, 0}, 300, 833},
      {"everything", {250000, 50000}, {250000, 50000}, 300, 1000},
      // A file that grew after the plan was made counts as done, never as more than done.
      {"more than the file held", {250000, 50000}, {400000, 0}, 300, 833},
      {"files under a thousand bytes in all", {400, 500}, {400, 500}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(site.Base() + "/pc/BSP");
    site.WritePayload("a.bin", PatternBytes(c.sizes[0], 1));
    site.WritePayload("b.bin", PatternBytes(c.sizes[1], 2));
    DeviceRecord device = Device(9);
    CUpdateDlg dialog(nullptr, &device);
    dialog.TotalBar().SetRange(0, 1000);  // as the dialog sets it when it shows
    EXPECT_EQ(dialog.GetTotalWork(), c.totalWork);
    CVRObList::POSITION at = dialog.Steps().GetHeadPosition();
    while (at) {
      if (auto* file = dynamic_cast<CCopyFile*>(static_cast<CUpdateProc*>(dialog.Steps().GetNext(at)))) {
        // Progress is set straight on each copy step, without sending; 400000 on a 250000-byte
        // a.bin is capped, so it still counts as 250000.
        file->bytesDone = c.bytesDone[file->localName == "a.bin" ? 0 : 1];
      }
    }
    dialog.UpdateTotalProgress();
    EXPECT_EQ(dialog.TotalBar().GetPos(), c.position);
  }
}

// With the log empty, AppendLog starts a line of its own. After AddLog it extends the last line,
// and the selection stays on that last line.
TEST_F(Plan, AVerdictForAnEmptyLogBecomesItsFirstLineAndOtherwiseJoinsTheLastLine) {
  DeviceRecord device = Device(3, 1);
  CUpdateDlg dialog(nullptr, &device);
  dialog.AppendLog(" OK");
  dialog.AddLog("Checking File: BSP/UPGRADE\\a.bin");
  dialog.AppendLog("  CheckSum OK");
  ASSERT_EQ(dialog.LogList().GetCount(), 2);
  EXPECT_EQ(dialog.LogList().GetText(0), " OK");
  EXPECT_EQ(dialog.LogList().GetText(1), "Checking File: BSP/UPGRADE\\a.bin  CheckSum OK");
  EXPECT_EQ(dialog.LogList().GetCurSel(), 1);
}

}  // namespace
