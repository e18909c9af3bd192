// A whole site upgraded in one run by the shipped `bsplift upgrade --all --parallel N` on a private
// LAN of network namespaces: the PC on host 1, a site of many simulated controllers in one
// simulator process on host 2, and on host 3 an edge controller that no upgrade takes, which counts
// the probes the LAN carries.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/scenario/upgrade_lines.h"
#include "tests/support/lan_suite.h"
#include "tests/support/text_lines.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;
using Json = nlohmann::json;

// One controller of the site file.
struct SiteController {
  std::string mac;  // 12 hex digits
  int type;
  int subtype;
  std::string systemType;  // as the upgrade log names it; empty for one no upgrade takes
  std::string faults = "";  // extra JSON fields
};

std::string Shown(const std::string& mac) {
  std::string shown;
  for (size_t i = 0; i < mac.size(); ++i) shown += (i > 0 && i % 2 == 0 ? ":" : "") + mac.substr(i, 1);
  return shown;
}

// Twenty-two controllers that take a board support package, of every full type, one that refuses a
// file, one that looks like another (its name and model, a MAC one digit apart), and two edge
// controllers that an upgrade of the whole site leaves out.
std::vector<SiteController> MixedSite() {
  std::vector<SiteController> site;
  const struct {
    int type, subtype;
    const char* systemType;
  } kinds[] = {{9, 0, "r5 i.MX6"},           {8, 10, "PD10 (Linux i.MX53)"},         {8, 32, "ZRT (Linux i.MX53)"},
               {8, 2, "PD2 (Linux i.MX53)"}, {1, 0, "Full Gateway (Corvane)"},       {7, 0, "Plurock (WinCE ARMV4IA)"},
               {8, 64, "ZRT (Linux i.MX53)"}};
  for (int i = 0; i < 21; ++i) {
    const auto& kind = kinds[i % 7];
    char mac[13];
    std::snprintf(mac, sizeof mac, "0050C2F1%04X", i + 1);
    site.push_back(SiteController{mac, kind.type, kind.subtype, kind.systemType});
  }
  site[5].faults = R"("refuseFile": ["BSP/UPGRADE\\kernel.bin"])";
  // The look-alike of the first one.
  site.push_back(SiteController{"0050C2F10101", 9, 0, "r5 i.MX6", R"("name": "CONTROLLER-1")"});
  site.push_back(SiteController{"0050C2F1E001", 2, 2, ""});
  site.push_back(SiteController{"0050C2F1E002", 3, 10, ""});
  return site;
}

class SiteRunOnLan : public LanSuite<SiteRunOnLan> {
 public:
  static constexpr const char kLanName[] = "bsfl";
  static constexpr int kLanHosts = 3;

 protected:
  static constexpr int kSiteHost = 2;
  static constexpr int kBystanderHost = 3;
  static constexpr int kFirstPort = 7100;
  static constexpr double kRunSeconds = 400;

  void TearDown() override {
    for (pid_t pid : started) StopProcess(pid, SIGKILL);
    LanSuite::TearDown();
  }

  fs::path Payload() const { return root / "pc"; }
  fs::path SiteRoot() const { return root / "site"; }
  fs::path SiteLog() const { return root / "site.txt"; }
  fs::path BystanderLog() const { return root / "bystander.txt"; }
  fs::path UpgradeFolder(const std::string& mac) const { return SiteRoot() / mac / "mmcblk0p4" / "UPGRADE"; }

  void WritePayload() {
    fs::create_directories(Payload() / "BSP" / "UPGRADE");
    WriteFileBytes(Payload() / "BSP" / "UPGRADE" / "rootfs.img", PatternText(700000, 3));
    WriteFileBytes(Payload() / "BSP" / "UPGRADE" / "kernel.bin", PatternText(150000, 5));
    WriteFileBytes(Payload() / "BSP" / "UPGRADE" / "version.txt", "BSP 7.1 site\n");
    // The upgrade script takes each controller off the air for its reboot, so every return wait
    // has to hear its own controller come back.
    WriteFileBytes(Payload() / "BSP" / "UPGRADE" / "upgrade.sh", "#!/bin/sh\necho upgrading\n");
  }

  // The payload files in the order the folder lists them: the order an upgrade sends them.
  std::vector<std::string> PayloadOrder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Payload() / "BSP" / "UPGRADE")) names.push_back(entry.path().filename());
    return names;
  }

  // Starts the site's simulator and the bystander, and waits until every controller listens.
  void StartSite(const std::vector<SiteController>& site) {
    std::string text = "[";
    for (size_t i = 0; i < site.size(); ++i) {
      const SiteController& c = site[i];
      text += std::string(i ? ",\n" : "") + "{\"mac\": \"" + c.mac + "\", \"type\": " + std::to_string(c.type) +
              ", \"subtype\": " + std::to_string(c.subtype) + (c.faults.empty() ? "" : ", " + c.faults) + "}";
    }
    text += "]";
    WriteFileBytes(root / "site.json", text);
    fs::create_directories(SiteRoot());
    sitePid = Spawn(kSiteHost,
                          {kSimulator, "--site-file", (root / "site.json").string(), "--address", LanAddress(kSiteHost),
                           "--port", std::to_string(kFirstPort), "--root", SiteRoot().string(), "--reboot-seconds", "2"},
                          SiteLog(), SiteLog());
    ASSERT_GT(sitePid, 0);
    started.push_back(sitePid);
    fs::create_directories(root / "bystander");
    pid_t bystander = Spawn(kBystanderHost,
                            {kSimulator, "--address", LanAddress(kBystanderHost), "--port", "7000", "--root",
                             (root / "bystander").string(), "--mac", "0050C2F1B001", "--type", "2", "--subtype", "2"},
                            BystanderLog(), BystanderLog());
    ASSERT_GT(bystander, 0);
    started.push_back(bystander);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (CountLines(SiteLog(), "listening") < site.size() || CountLines(BystanderLog(), "listening") < 1) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << ReadFileBytes(SiteLog());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // The first `count` controllers of the mixed site, with the payload, started; their MACs as
  // shown, in order, to name on the command line.
  std::vector<std::string> StartSmallSite(size_t count, std::vector<SiteController>* site) {
    *site = MixedSite();
    site->resize(count);
    WritePayload();
    StartSite(*site);
    std::vector<std::string> macs;
    for (const SiteController& c : *site) macs.push_back(Shown(c.mac));
    return macs;
  }

  static std::vector<std::string> Join(std::vector<std::string> first, const std::vector<std::string>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
  }

  static size_t CountLines(const fs::path& file, const std::string& text) {
    std::ifstream in(file);
    size_t count = 0;
    for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
  }

  pid_t StartBsplift(const std::vector<std::string>& args) {
    std::vector<std::string> command = {kBsplift, "upgrade"};
    command.insert(command.end(), args.begin(), args.end());
    pid_t pid = Spawn(1, command, root / "out.txt", root / "err.txt");
    if (pid > 0) started.push_back(pid);
    return pid;
  }

  std::string Out() const { return ReadFileBytes(root / "out.txt"); }
  std::string Err() const { return ReadFileBytes(root / "err.txt"); }

  // Each controller's lines of the "MAC<TAB>line" output, in order.
  std::map<std::string, Lines> LinesByMac() const {
    std::map<std::string, Lines> byMac;
    for (const std::string& line : SplitLines(Out())) {
      size_t tab = line.find('\t');
      if (tab != std::string::npos) byMac[line.substr(0, tab)].push_back(line.substr(tab + 1));
    }
    return byMac;
  }

  // The summary: MAC -> "code<TAB>words".
  std::map<std::string, std::string> Summary() const {
    std::map<std::string, std::string> summary;
    for (const std::string& line : SplitLines(Out())) {
      size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      std::string rest = line.substr(tab + 1);
      size_t second = rest.find('\t');
      if (second != std::string::npos && rest.find_first_not_of("0123456789") == second) summary[line.substr(0, tab)] = rest;
    }
    return summary;
  }

  Lines CompletedLog(const std::string& systemType) const {
    Lines lines = Opening(systemType);
    Append(lines, ShellsAnswered(1, 5));
    for (const std::string& name : PayloadOrder()) Append(lines, FileSent(name));
    Append(lines, ShellsAnswered(6, 7));
    Append(lines, {kReturnInitiated, kReturnWaiting, kReturnSeen, kRunCompleted});
    return lines;
  }

  // Polls until the process ends, counting the probes the bystander heard: the largest number
  // in any window of two seconds.
  std::optional<int> AwaitCountingProbes(pid_t pid, size_t* mostInTwoSeconds) {
    std::vector<std::pair<std::chrono::steady_clock::time_point, size_t>> samples;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(int(kRunSeconds));
    std::optional<int> code;
    // AwaitExit ends a process that outlasts its wait: this one is looked at without it.
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        break;
      }
      samples.emplace_back(std::chrono::steady_clock::now(), CountLines(BystanderLog(), "probe from"));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!code) StopProcess(pid, SIGKILL);
    *mostInTwoSeconds = 0;
    for (size_t i = 0, j = 0; i < samples.size(); ++i) {
      while (samples[i].first - samples[j].first > std::chrono::seconds(2)) ++j;
      *mostInTwoSeconds = std::max(*mostInTwoSeconds, samples[i].second - samples[j].second);
    }
    return code;
  }

  // Waits until `text` shows in the output.
  bool AwaitOut(const std::string& text, double seconds) { return AwaitText(root / "out.txt", text, seconds); }

  std::vector<pid_t> MemberPids() const {
    std::string pids = ShellOutput("pgrep -f -- '--events --yes --wait [0-9]+ -C " + Payload().string() + "' || true");
    std::vector<pid_t> found;
    for (const std::string& line : SplitLines(pids)) {
      if (!line.empty()) found.push_back(pid_t(std::stoi(line)));
    }
    return found;
  }

  std::vector<pid_t> started;
  pid_t sitePid = 0;
};

TEST_F(SiteRunOnLan, AWholeSiteIsUpgradedEachControllerAsAloneAndAFaultStaysWithItsController) {
  const std::vector<SiteController> site = MixedSite();
  WritePayload();
  StartSite(site);
  if (HasFailure()) return;

  pid_t pid = StartBsplift({"--all", "--parallel", "8", "--yes", "--wait", "4", "-C", Payload().string(), "--report",
                            (root / "site-report.json").string()});
  ASSERT_GT(pid, 0);
  size_t mostProbes = 0;
  std::optional<int> code = AwaitCountingProbes(pid, &mostProbes);
  ASSERT_TRUE(code) << "still running after " << kRunSeconds << " s\n" << Out() << Err();
  // The first one in list order that did not complete is the one that refuses a file.
  EXPECT_EQ(*code, 1) << Out() << Err();

  const std::map<std::string, Lines> logs = LinesByMac();
  const std::map<std::string, std::string> summary = Summary();
  const std::string refuser = Shown(site[5].mac);
  size_t full = 0;
  for (const SiteController& c : site) {
    const std::string mac = Shown(c.mac);
    if (c.systemType.empty()) {
      EXPECT_NE(Err().find("bsplift: " + mac + " ("), std::string::npos) << "not named as left out: " << mac << Err();
      EXPECT_EQ(summary.count(mac), 0u) << mac;
      EXPECT_FALSE(fs::exists(UpgradeFolder(c.mac))) << mac;
      continue;
    }
    ++full;
    ASSERT_EQ(logs.count(mac), 1u) << "no log of " << mac;
    Lines log = logs.at(mac);
    log.pop_back();  // the summary line
    if (mac == refuser) {
      EXPECT_EQ(summary.at(mac), "1\tupgrade failed");
      EXPECT_NE(std::find(log.begin(), log.end(), "Cannot Send File, refused by gateway"), log.end()) << Out();
      EXPECT_EQ(log.back(), kRunFailed);
      continue;
    }
    EXPECT_EQ(summary.at(mac), "0\tcompleted") << mac;
    EXPECT_EQ(log, CompletedLog(c.systemType)) << mac;
    for (const std::string& name : PayloadOrder()) {
      const fs::path copy = UpgradeFolder(c.mac) / name;
      EXPECT_TRUE(fs::exists(copy) && ReadFileBytes(copy) == ReadFileBytes(Payload() / "BSP" / "UPGRADE" / name))
          << mac << " " << name;
    }
  }
  EXPECT_EQ(summary.size(), full);

  // The record of the run agrees with the output.
  Json report = Json::parse(ReadFileBytes(root / "site-report.json"));
  EXPECT_EQ(report["parallel"], 8);
  EXPECT_EQ(report["payload"]["files"].size(), 4u);
  ASSERT_EQ(report["controllers"].size(), full);
  for (const Json& controller : report["controllers"]) {
    const std::string mac = controller["mac"];
    EXPECT_EQ(controller["address"], LanAddress(kSiteHost));
    Lines log = controller["log"].get<Lines>();
    Lines printed = logs.at(mac);
    printed.pop_back();
    EXPECT_EQ(log, printed) << mac;
    // In payload order: every file sent; for the refusing one, those before the refused file sent,
    // the refused one failed, and those after it (never reached) not listed.
    const std::vector<std::string> order = PayloadOrder();
    const size_t refusedAt = size_t(std::find(order.begin(), order.end(), "kernel.bin") - order.begin());
    ASSERT_EQ(controller["files"].size(), mac == refuser ? refusedAt + 1 : order.size()) << mac;
    for (size_t i = 0; i < controller["files"].size(); ++i) {
      const Json& file = controller["files"][i];
      EXPECT_EQ(file["path"], "BSP/UPGRADE\\" + order[i]);
      const bool failed = mac == refuser && i == refusedAt;
      EXPECT_EQ(file["verdict"], failed ? "failed" : "sent") << mac << " " << file["path"];
    }
  }

  // One stream of probes for the whole site, as light as a single upgrade's: at most one round
  // every 200 ms, and the main dialogs' own (one a second) besides. Eight members probing on their
  // own would send about eight times as many.
  EXPECT_LE(mostProbes, 14u) << "probes at the bystander in two seconds";
  EXPECT_GE(mostProbes, 3u) << "the bystander heard no probe stream at all";
}

// Killed mid-upgrade, a member leaves nobody knowing how far its controller got: neither
// completed nor failed, the outcome is unknown (9), with what its log said last.
TEST_F(SiteRunOnLan, AMemberKilledMidUpgradeHasAnUnknownOutcomeAndTheOthersGoOn) {
  std::vector<SiteController> site;
  const std::vector<std::string> macs = StartSmallSite(4, &site);
  if (HasFailure()) return;
  const std::string victim = macs[0];
  pid_t pid = StartBsplift(Join(macs, {"--parallel", "2", "--yes", "--wait", "10", "-C", Payload().string()}));
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(AwaitOut(victim + "\tStarting Update Procedure", 60)) << Out() << Err();
  std::string victimPid = ShellOutput("pgrep -f -- 'upgrade " + victim + " --events' || true");
  ASSERT_FALSE(victimPid.empty());
  StopProcess(pid_t(std::stoi(victimPid)), SIGKILL);

  std::optional<int> code = AwaitExit(pid, kRunSeconds);
  ASSERT_TRUE(code) << Out() << Err();
  EXPECT_EQ(*code, 9);
  const std::map<std::string, std::string> summary = Summary();
  EXPECT_EQ(summary.at(victim).rfind("9\toutcome unknown: its member process ended without a result (exit 137); its log "
                                     "last said: ", 0), 0u) << summary.at(victim);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(summary.at(macs[i]), "0\tcompleted") << Out() << Err();
}

TEST_F(SiteRunOnLan, CtrlCStopsTheRunningAfterTheirStepStartsNoOtherAndStillWritesTheReport) {
  std::vector<SiteController> site;
  const std::vector<std::string> macs = StartSmallSite(4, &site);
  if (HasFailure()) return;
  pid_t pid =
      StartBsplift(Join(macs, {"--parallel", "2", "--yes", "-C", Payload().string(), "--report", (root / "report.json").string()}));
  ASSERT_GT(pid, 0);
  // Both running upgrades have begun, so the Ctrl-C stops each after a step (a member still
  // waiting for its line would end at once, with 130).
  ASSERT_TRUE(AwaitOut(macs[0] + "\tStarting Update Procedure", 60)) << Out() << Err();
  ASSERT_TRUE(AwaitOut(macs[1] + "\tStarting Update Procedure", 60)) << Out() << Err();
  kill(pid, SIGINT);

  std::optional<int> code = AwaitExit(pid, 120);
  ASSERT_TRUE(code) << Out() << Err();
  const std::map<std::string, std::string> summary = Summary();
  EXPECT_EQ(summary.at(macs[0]), "6\tupgrade began but was not successful") << Out();
  EXPECT_EQ(summary.at(macs[1]), "6\tupgrade began but was not successful") << Out();
  EXPECT_EQ(summary.at(macs[2]), "130\tskipped after Ctrl-C");
  EXPECT_EQ(summary.at(macs[3]), "130\tskipped after Ctrl-C");
  EXPECT_EQ(*code, 6);
  Json report = Json::parse(ReadFileBytes(root / "report.json"));
  ASSERT_EQ(report["controllers"].size(), 4u);
  EXPECT_EQ(report["controllers"][3]["exit"], 130);
  EXPECT_TRUE(report["controllers"][3]["started"].is_null());
  EXPECT_TRUE(MemberPids().empty());
}

// The return wait lasts its whole ten minutes here, so this one runs only when asked for.
TEST_F(SiteRunOnLan, AControllerThatNeverComesBackFailsAloneAfterItsWait) {
  if (!std::getenv("BSPLIFT_LONG_TESTS")) GTEST_SKIP() << "about 11 minutes; BSPLIFT_LONG_TESTS=1 runs it";
  std::vector<SiteController> site = MixedSite();
  site.resize(3);
  site[1].faults = R"("neverReturn": true)";
  WritePayload();
  StartSite(site);
  if (HasFailure()) return;
  const std::vector<std::string> macs = {Shown(site[0].mac), Shown(site[1].mac), Shown(site[2].mac)};
  pid_t pid = StartBsplift(Join(macs, {"--parallel", "3", "--yes", "-C", Payload().string()}));
  ASSERT_GT(pid, 0);
  std::optional<int> code = AwaitExit(pid, 900);
  ASSERT_TRUE(code) << Out() << Err();
  EXPECT_EQ(*code, 1);
  const std::map<std::string, std::string> summary = Summary();
  EXPECT_EQ(summary.at(macs[0]), "0\tcompleted");
  EXPECT_EQ(summary.at(macs[1]), "1\tupgrade failed");
  EXPECT_EQ(summary.at(macs[2]), "0\tcompleted");
  Lines log = LinesByMac().at(macs[1]);
  log.pop_back();
  EXPECT_EQ(log.back(), kRunFailed);
}

TEST_F(SiteRunOnLan, KillingBspliftEndsEveryMember) {
  std::vector<SiteController> site;
  const std::vector<std::string> macs = StartSmallSite(3, &site);
  if (HasFailure()) return;
  pid_t pid = StartBsplift(Join(macs, {"--parallel", "3", "--yes", "-C", Payload().string()}));
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(AwaitOut("\tStarting Update Procedure", 60)) << Out() << Err();
  ASSERT_EQ(MemberPids().size(), 3u);
  StopProcess(pid, SIGKILL);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!MemberPids().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(MemberPids().empty()) << "members left after kill -9 of bsplift";
}

// However the run is told to stop while the second of three upgrades runs (a SIGTERM as a service
// manager or `timeout` sends, a second Ctrl-C, or its output closed by `| sed .../q`), the record
// on the disk names the first controller completed and the others with what became of them, and
// no member is left.
TEST_F(SiteRunOnLan, TheRecordNamesTheCompletedControllersHoweverTheRunIsStopped) {
  std::vector<SiteController> site;
  const std::vector<std::string> macs = StartSmallSite(3, &site);
  if (HasFailure()) return;
  for (const char* how : {"SIGTERM", "second Ctrl-C", "output closed"}) {
    SCOPED_TRACE(how);
    const fs::path report = root / (std::string("report-") + how[0] + ".json");
    fs::remove(report);
    std::vector<std::string> command = {kBsplift, "upgrade"};
    command.insert(command.end(), macs.begin(), macs.end());
    for (const char* arg : {"--yes", "--wait", "6", "-C"}) command.push_back(arg);
    command.push_back(Payload().string());
    command.push_back("--report");
    command.push_back(report.string());
    pid_t pid = -1;
    if (std::string(how) == "output closed") {
      // The reader goes away once it has seen the first upgrade complete.
      std::string line;
      for (const std::string& word : command) line += "'" + word + "' ";
      pid = Spawn(1, {"bash", "-c", "set -o pipefail; " + line + "| sed '/" + std::string(kRunCompleted) + "/q'"},
                  root / "out.txt", root / "err.txt");
    } else {
      pid = Spawn(1, command, root / "out.txt", root / "err.txt");
    }
    ASSERT_GT(pid, 0);
    started.push_back(pid);
    ASSERT_TRUE(AwaitOut(kRunCompleted, 120)) << Out() << Err();
    if (std::string(how) == "SIGTERM") kill(pid, SIGTERM);
    if (std::string(how) == "second Ctrl-C") {
      kill(pid, SIGINT);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      kill(pid, SIGINT);
    }
    std::optional<int> code = AwaitExit(pid, 120);
    ASSERT_TRUE(code) << Out() << Err();
    EXPECT_NE(*code, 0);
    const Json record = Json::parse(ReadFileBytes(report), nullptr, false);
    ASSERT_TRUE(record.is_object()) << "no report after the stop\n" << Err();
    ASSERT_EQ(record["controllers"].size(), 3u);
    EXPECT_EQ(record["controllers"][0]["exit"], 0);
    EXPECT_EQ(record["controllers"][0]["result"], "completed");
    EXPECT_NE(record["controllers"][1]["exit"], 0) << record["controllers"][1].dump();
    EXPECT_FALSE(record["controllers"][1]["exit"].is_null());
    EXPECT_EQ(record["controllers"][2]["exit"], 130);
    EXPECT_FALSE(record["ended"].is_null());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!MemberPids().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(MemberPids().empty());
  }
}

// The packaged binary holds the capability to bind port 444, and an exec of such a file clears
// the parent-death signal: for an installer who is not root, only the members' lifeline ends them
// with the parent.
TEST_F(SiteRunOnLan, KillingBspliftRunByAnotherUserFromACapableCopyEndsEveryMember) {
  if (std::system("command -v setcap >/dev/null && command -v setpriv >/dev/null") != 0) {
    GTEST_SKIP() << "needs setcap and setpriv (scripts/setup installs them)";
  }
  std::vector<SiteController> site;
  const std::vector<std::string> macs = StartSmallSite(3, &site);
  if (HasFailure()) return;
  const fs::path copy = root / "bsplift";
  fs::copy_file(kBsplift, copy);
  ASSERT_EQ(std::system(("setcap cap_net_bind_service+ep '" + copy.string() + "'").c_str()), 0);
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  std::vector<std::string> command = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", copy.string(),
                                      "upgrade"};
  command.insert(command.end(), macs.begin(), macs.end());
  for (const std::string& arg : {std::string("--parallel"), std::string("3"), std::string("--yes"), std::string("-C"),
                                 Payload().string()}) {
    command.push_back(arg);
  }
  const pid_t pid = Spawn(1, command, root / "out.txt", root / "err.txt");
  ASSERT_GT(pid, 0);
  started.push_back(pid);
  ASSERT_TRUE(AwaitOut("\tStarting Update Procedure", 60)) << Out() << Err();
  ASSERT_EQ(MemberPids().size(), 3u);
  for (pid_t member : MemberPids()) {
    EXPECT_EQ(ShellOutput("ps -o user= -p " + std::to_string(member)).find("nobody"), 0u) << "run as the installer";
  }
  StopProcess(pid, SIGKILL);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!MemberPids().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(MemberPids().empty()) << "members left 3 s after kill -9 of bsplift";
}

}  // namespace

// A rollout with every safeguard on a site of twelve: the canary still answers for 3 s after its
// script, so its return wait may end before it reboots, and the rest wait until it is back; one
// controller is busy for the first try's logins and completes on the second; one refuses a file
// (1); one changes a file once it has it, so the read-back stops it before its script (7). The
// retry from the report then upgrades exactly those two, once their faults are gone, and its
// report holds the whole site.
TEST_F(SiteRunOnLan, ARolloutWithEverySafeguardThenARetryOfWhatItDidNotComplete) {
  std::vector<SiteController> site = MixedSite();
  site.resize(12);
  site[0].faults = R"("airAfterScript": 3, "rebootSeconds": 8)";
  site[3].faults = R"("busyLogins": 2)";
  site[7].faults = R"("changeAfterReceive": ["BSP/UPGRADE\\version.txt"])";
  WritePayload();
  StartSite(site);
  if (HasFailure()) return;
  std::vector<std::string> macs;
  for (const SiteController& c : site) macs.push_back(Shown(c.mac));
  const fs::path r1 = root / "r1.json", r2 = root / "r2.json";

  pid_t pid = StartBsplift({"--all", "--parallel", "6", "--canary", "1", "--canary-soak", "5", "--max-failed", "3",
                            "--verify", "--attempts", "2", "--retry-after", "2", "--expect", "12", "--wait", "10",
                            "--yes", "-C", Payload().string(), "--report", r1.string()});
  ASSERT_GT(pid, 0);
  std::optional<int> code = AwaitExit(pid, 100);
  ASSERT_TRUE(code) << Out() << Err();
  EXPECT_EQ(*code, 1) << "the first in list order that did not complete refused a file\n" << Out() << Err();
  const std::map<std::string, std::string> summary = Summary();
  const std::string changed = "7\tnot verified: 1 file differs, 0 missing; the upgrade script was not started";
  for (size_t i = 0; i < macs.size(); ++i) {
    EXPECT_EQ(summary.at(macs[i]), i == 5 ? "1\tupgrade failed" : i == 7 ? changed : "0\tcompleted") << macs[i];
  }

  Json report = Json::parse(ReadFileBytes(r1));
  EXPECT_EQ(report["options"], Json::parse(R"({"parallel": 6, "canary": 1, "canarySoak": 5, "maxFailed": 3,
      "attempts": 2, "retryAfter": 2, "verify": true, "expect": 12, "retry": null})"));
  EXPECT_TRUE(report["halted"].is_null());
  EXPECT_FALSE(report["host"].get<std::string>().empty());
  ASSERT_EQ(report["controllers"].size(), 12u);
  std::map<std::string, Json> byMac;
  for (const Json& c : report["controllers"]) byMac[c["mac"]] = c;
  // The canary counted once it was back from its reboot: no other controller was reached before.
  EXPECT_EQ(byMac[macs[0]]["log"].back().get<std::string>().rfind("bsplift: canary: listed again ", 0), 0u);
  const Lines siteLog = SplitLines(ReadFileBytes(SiteLog()));
  const auto canaryBack = std::find(siteLog.begin(), siteLog.end(), site[0].mac + "\tback on the air");
  const auto firstOther = std::find_if(siteLog.begin(), siteLog.end(), [&](const std::string& line) {
    return line.find("\t#") != std::string::npos && line.rfind(site[0].mac, 0) != 0;
  });
  EXPECT_LT(canaryBack, firstOther) << ReadFileBytes(SiteLog());
  // Busy at the first try, which never began; completed at the second.
  const Json& busy = byMac[macs[3]]["attempts"];
  ASSERT_EQ(busy.size(), 2u) << busy.dump();
  EXPECT_EQ(busy[0]["exit"], 5) << busy.dump();
  EXPECT_EQ(busy[1]["exit"], 0);
  EXPECT_EQ(byMac[macs[5]]["attempts"].size(), 1u) << "an upgrade that began is not tried again";
  // The changed file was read back as it is; the script never ran there.
  for (const Json& file : byMac[macs[7]]["files"]) {
    EXPECT_EQ(file["verify"], file["path"] == "BSP/UPGRADE\\version.txt" ? "differs" : "unchanged") << file.dump();
  }
  EXPECT_EQ(ReadFileBytes(SiteRoot() / site[7].mac / "commands.log").find("upgrade.sh"), std::string::npos);
  for (const Json& file : byMac[macs[1]]["files"]) EXPECT_EQ(file["verify"], "unchanged") << file.dump();

  // The faults gone, the retry reaches exactly the two that did not complete.
  for (pid_t p : started) StopProcess(p, SIGKILL);
  started.clear();
  fs::rename(SiteLog(), root / "site-first-run.txt");
  site[5].faults = site[7].faults = "";
  StartSite(site);
  if (HasFailure()) return;
  pid = StartBsplift({"--retry", r1.string(), "--verify", "--yes", "-C", Payload().string(), "--report", r2.string()});
  ASSERT_GT(pid, 0);
  code = AwaitExit(pid, 60);
  ASSERT_TRUE(code) << Out() << Err();
  EXPECT_EQ(*code, 0) << Out() << Err();
  for (size_t i = 0; i < macs.size(); ++i) {
    const bool retried = i == 5 || i == 7;
    EXPECT_EQ(CountLines(SiteLog(), site[i].mac + "\t#") > 0, retried) << "a connection to " << macs[i];
  }
  report = Json::parse(ReadFileBytes(r2));
  EXPECT_EQ(report["options"]["retry"], r1.string());
  ASSERT_EQ(report["controllers"].size(), 12u);
  for (size_t i = 0; i < macs.size(); ++i) {
    const Json& c = report["controllers"][i];
    EXPECT_EQ(c["mac"], macs[i]);
    EXPECT_EQ(c["exit"], 0) << macs[i];
    EXPECT_EQ(c["carried"], i != 5 && i != 7) << macs[i];
  }
  for (size_t i : {size_t(5), size_t(7)}) {
    for (const std::string& name : PayloadOrder()) {
      EXPECT_EQ(ReadFileBytes(UpgradeFolder(site[i].mac) / name), ReadFileBytes(Payload() / "BSP" / "UPGRADE" / name))
          << macs[i] << " " << name;
    }
  }
  EXPECT_TRUE(MemberPids().empty());
}
