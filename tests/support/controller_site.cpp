/*
 * Builds one upgrade scenario's far side under a fresh temporary folder: the PC's folders, a
 * simulated controller host, and a configuration whose log hook records each line with its virtual
 * tick. Configure through Config(), then call Start, which makes the reactor on the controller's
 * host and starts the controller on it. Afterwards tests read back the log, the commands file and
 * the files on either side. The log hook can arm a one-shot read stall that is placed once the
 * connection's byte count is known.
 */
#include "tests/support/controller_site.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/file.h"
#include "tests/support/temp_folder.h"

#include "platform/clock.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

std::string MakeSiteFolder() {
  std::string folder = MakeTempFolder("bsplift-site");
  // A failure is recorded but not fatal, so the site still gets built on an empty base.
  if (folder.empty()) ADD_FAILURE() << "cannot make a temporary folder";
  return folder;
}

}  // namespace

ControllerSite::ControllerSite(platform::virtual_lan::World& world) : world(world), base(MakeSiteFolder()) {
  fs::create_directories(fs::path(base) / "pc");
  fs::create_directories(fs::path(base) / "drive");
  world.SetFiles(DriveRoot(), base + "/pc");
  world.AddHost("pc", kPcAddress);
  host = world.AddHost("controller", kControllerAddress);
  config.address = kControllerAddress;
  config.port = kServicePort;
  config.root = base + "/controller";
  // Runs inside the controller's handler, so a test's watcher sees each line at once. logTicks
  // keeps the same index as log, which TicksOf relies on.
  config.log = [this](const std::string& line) {
    log.push_back(line);
    logTicks.push_back(platform::GetTickCount());
    // Request 14032 is taken as the file announcement; the stall is placed there only while it is
    // armed.
    if (stallAfterChunks >= 0 && line.find(" request 14032 ") != std::string::npos) StallAtAnnouncement(line);
    if (watcher) watcher(line);
  };
}

ControllerSite::~ControllerSite() {
  // The controller goes before the reactor it was started on; errors from removing the folder are
  // ignored.
  controller.reset();
  reactor.reset();
  std::error_code ignored;
  fs::remove_all(base, ignored);
}

void ControllerSite::StallWhenChunksFillTheWindow(int chunks, uint32_t stallMs) {
  stallAfterChunks = chunks;
  config.faults.stallMs = stallMs;
}

void ControllerSite::StallAtAnnouncement(const std::string& line) {
  // Nothing follows an announcement before its answer, so what the connection ("#N ...") has read
  // by now is all that precedes the chunks.
  constexpr int64_t kChunkFrameBytes = 8 + 4 + 100000;  // header, length item, the bytes
  // The text after "#" is the connection number: "#3 request 14032 ..." reads connection 3.
  int64_t beforeChunks = controller->BytesRead(std::atoi(line.c_str() + 1));
  // Stops reading one window before the Nth chunk's end, so the client's in-flight bytes fill the
  // window exactly. With 2 chunks and 500 bytes read: 500 + 2 × 100012 − window.
  controller->Faults().stallAfterBytes =
      beforeChunks + stallAfterChunks * kChunkFrameBytes - int64_t(platform::virtual_lan::kStreamWindowBytes);
  // Disarms, so only the first announcement sets a stall.
  stallAfterChunks = -1;
}

int ControllerSite::Start() {
  reactor = std::make_unique<sim::WorldReactor>(world, host);
  controller = std::make_unique<sim::Controller>(config);
  // The reactor must exist before the controller starts on it.
  return controller->Start(*reactor);
}

std::vector<int> ControllerSite::RequestCodes() const {
  static constexpr char kRequest[] = " request ";
  std::vector<int> codes;
  for (const std::string& line : log) {
    size_t at = line.find(kRequest);
    if (line.rfind("#", 0) != 0 || at == std::string::npos) continue;
    // Skips the 9 characters of " request ": "#2 request 8376 x" gives 8376. Lines not starting
    // with "#" are left out.
    codes.push_back(std::atoi(line.c_str() + at + sizeof kRequest - 1));
  }
  return codes;
}

std::vector<std::string> ControllerSite::LogLinesWith(const std::string& text) const {
  std::vector<std::string> lines;
  for (const std::string& line : log) {
    if (line.find(text) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

std::vector<uint32_t> ControllerSite::TicksOf(const std::string& text) const {
  std::vector<uint32_t> ticks;
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i].find(text) != std::string::npos) ticks.push_back(logTicks[i]);
  }
  return ticks;
}

std::vector<std::string> ControllerSite::CommandsReceived() const {
  // A missing commands.log gives an empty list.
  std::ifstream in(config.root + "/commands.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string ControllerSite::PayloadFolder() const {
  fs::path folder = fs::path(base) / "pc" / "BSP" / "UPGRADE";
  // Each call creates the folder if needed, so writers need no setup.
  fs::create_directories(folder);
  return folder.string();
}

void ControllerSite::WritePayload(const std::string& name, const std::vector<uint8_t>& bytes) const {
  WriteHostFile(PayloadFolder() + "/" + name, bytes);
}

void ControllerSite::MakePd10WithTwoFiles(const std::string& mac) {
  Config().mac = mac;
  Config().type = 8;
  Config().subtype = 10;
  Config().rebootSeconds = 1;
  WritePayload("a.bin", PatternBytes(150000, 1));
  WritePayload("b.bin", PatternBytes(10, 2));
}

std::vector<std::string> ControllerSite::PayloadOrder() const {
  std::vector<platform::DirectoryEntry> entries;
  // A listing failure fails the test but still returns whatever names were read.
  EXPECT_TRUE(platform::ListDirectory(PayloadFolder(), &entries));
  std::vector<std::string> names;
  for (const platform::DirectoryEntry& entry : entries) {
    if (!entry.isDirectory && entry.name[0] != '.') names.push_back(entry.name);
  }
  return names;
}

std::string ControllerSite::ControllerUpgradeFolder() const { return config.root + "/mmcblk0p4/UPGRADE"; }

void ControllerSite::WriteOnController(const std::string& name, const std::vector<uint8_t>& bytes) const {
  fs::create_directories(ControllerUpgradeFolder());
  WriteHostFile(ControllerUpgradeFolder() + "/" + name, bytes);
}

std::vector<uint8_t> ControllerSite::StoredOnController(const std::string& name) const {
  return ReadHostFile(ControllerUpgradeFolder() + "/" + name);
}

bool ControllerSite::OnController(const std::string& name) const {
  return fs::is_regular_file(ControllerUpgradeFolder() + "/" + name);
}

}  // namespace testing_support
