#pragma once
// The fixture of a suite that runs real processes on a namespace LAN (scripts/lan): the LAN comes
// up once for the suite and goes down after it, each test gets a fresh work folder (`root`), and
// where the LAN cannot be had (no root) every test is skipped, saying why.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/built_programs.h"
#include "tests/support/file_bytes.h"
#include "tests/support/namespace_lan.h"
#include "tests/support/processes.h"

namespace testing_support {

// `Suite` (the derived fixture) names its LAN with `static constexpr const char kLanName[]`, a
// short stem to which the process id is added so that runs side by side do not meet, and its size
// with `static constexpr int kLanHosts`. It may hide `Unfit()` to give a reason to skip before the
// LAN is tried. A derived SetUp calls this one first and returns when IsSkipped(); a derived
// TearDown ends its processes and then calls this one.
template <class Suite>
class LanSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    skipReason = Suite::Unfit();
    if (skipReason.empty()) skipReason = BringUpLan(Prefix(), Suite::kLanHosts);
  }

  static void TearDownTestSuite() {
    if (skipReason.empty()) TakeDownLan(Prefix());
  }

  static std::string Unfit() { return ""; }
  static std::string Prefix() { return std::string(Suite::kLanName) + std::to_string(getpid()); }
  // The namespace of host `host`.
  static std::string Host(int host) { return Prefix() + "-" + std::to_string(host); }
  static std::string OnHost(int host, const std::string& command) { return OnLanHost(Prefix(), host, command); }
  static pid_t Spawn(int host, const std::vector<std::string>& command, const std::filesystem::path& out,
                     const std::filesystem::path& err) {
    return SpawnOnLanHost(Prefix(), host, command, out.string(), err.string());
  }

  void SetUp() override {
    if (!skipReason.empty()) GTEST_SKIP() << skipReason;
    root = std::filesystem::temp_directory_path() /
           ("bsplift-" + std::string(Suite::kLanName) + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    root = std::filesystem::canonical(root);
  }

  void TearDown() override {
    if (!root.empty()) std::filesystem::remove_all(root);
  }

  // How long a simulator has to say that it listens.
  static constexpr double kSimulatorStartSeconds = 30;

  std::filesystem::path SimulatorDisk(const LanController& c) const {
    return root / ("disk-" + std::to_string(c.host));
  }
  std::filesystem::path SimulatorLogPath(const LanController& c) const {
    return root / ("simulator-" + std::to_string(c.host) + ".txt");
  }

  // Starts the simulator of `c` on its host, answering discovery, with `extra` options, and waits
  // until it listens: its pid, or -1 (and a failure of the test) when it did not come up. Its disk
  // is SimulatorDisk(c), its output SimulatorLogPath(c).
  pid_t StartSimulator(const LanController& c, const std::vector<std::string>& extra = {}) const {
    std::filesystem::create_directories(SimulatorDisk(c));
    std::vector<std::string> command = {kSimulator, "--address", LanAddress(c.host), "--port", std::to_string(c.port),
                                        "--root", SimulatorDisk(c).string(), "--mac", c.mac,
                                        "--type", std::to_string(c.type), "--subtype", std::to_string(c.subtype)};
    if (c.name && *c.name) command.insert(command.end(), {"--name", c.name});
    command.insert(command.end(), extra.begin(), extra.end());
    pid_t pid = Spawn(c.host, command, SimulatorLogPath(c), SimulatorLogPath(c));
    if (pid <= 0) {
      ADD_FAILURE() << "the simulator of " << c.mac << " did not start";
      return -1;
    }
    if (!AwaitText(SimulatorLogPath(c), "listening", kSimulatorStartSeconds)) {
      ADD_FAILURE() << "the simulator of " << c.mac << " did not listen:\n" << ReadFileBytes(SimulatorLogPath(c));
      StopProcess(pid, SIGKILL);
      return -1;
    }
    return pid;
  }

  static inline std::string skipReason;
  std::filesystem::path root;
};

}  // namespace testing_support
