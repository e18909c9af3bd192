#pragma once
// The fixture of a suite that runs real processes on a namespace LAN (scripts/lan): the LAN comes
// up once for the suite and goes down after it, each test gets a fresh work folder (`root`), and
// where the LAN cannot be had (no root) every test is skipped, saying why.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/namespace_lan.h"

namespace testing_support {

// Signals `pid` and waits for it to end; nothing for a pid of 0 or less.
void StopProcess(pid_t pid, int signal = SIGTERM);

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

  static inline std::string skipReason;
  std::filesystem::path root;
};

}  // namespace testing_support
