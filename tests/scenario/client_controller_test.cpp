// The client's session against the simulated controller: login under either system type and every
// request an upgrade makes, end to end inside a simulated LAN.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "net/command_codes.h"
#include "net/query.h"
#include "net/server.h"
#include "platform/virtual_lan/world.h"
#include "sim/controller.h"
#include "sim/world_reactor.h"
#include "support/vrfile.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_world.h"

namespace {

namespace fs = std::filesystem;
using platform::Endpoint;
using platform::MakeAddress;

// The PC and the controller share one simulated subnet; the controller listens at kCtl on port
// 7000, the port that Start configures and every ConnectAs dials.
const uint32_t kPc = MakeAddress(192, 168, 1, 10);
const uint32_t kCtl = MakeAddress(192, 168, 1, 20);

class ClientAndController : public ::testing::Test {
 protected:
  // Builds a fresh controller of the given system type on its own host, with its files under a new
  // temporary root; an ASSERT failure here returns from Start only, so the calling test goes on
  // against a half-built site.
  void Start(uint8_t type) {
    root = testing_support::MakeTempFolder("bsplift-client-ctl");
    ASSERT_FALSE(root.empty());
    world.AddHost("pc", kPc);
    host = world.AddHost("controller", kCtl);
    reactor = std::make_unique<sim::WorldReactor>(world, host);
    sim::ControllerConfig config;
    config.address = kCtl;
    config.port = 7000;
    config.type = type;
    config.root = root;
    controller = std::make_unique<sim::Controller>(config);
    ASSERT_EQ(controller->Start(*reactor), 1);
  }

  // The client's connection is closed first, then the controller is reset before the reactor it
  // was started on, and only then is its file tree removed.
  ~ClientAndController() override {
    CloseServer();
    controller.reset();
    reactor.reset();
    if (!root.empty()) fs::remove_all(root);
  }

  // Each call replaces the process-wide server with a new client, so a second ConnectAs starts
  // clean; the result is 1 when the controller accepts the login as `systemType` and 0 when it
  // refuses it.
  int ConnectAs(int32_t systemType) {
    SetServer(std::make_unique<CVRServer>());
    GetServer()->SetTarget(systemType, "");
    return GetServer()->Connect(Endpoint{kCtl, 7000});
  }

  // The answer is cloned into `keep`, so `*answer` stays valid until the next Ask that asks for an
  // answer replaces it; without `answer` the reply is only checked for arriving within
  // `timeoutMs`.
  int Ask(CVRMSG& request, CVRMSG** answer = nullptr, uint32_t timeoutMs = 60000) {
    CVRQuery query;
    query.SetTimeout(timeoutMs);
    CVRMSG* got = nullptr;
    int ok = query.Ask(&got, &request);
    if (answer && ok) {
      keep = got->Clone();
      *answer = keep.get();
    }
    return ok;
  }

  // Sends one shell line as the controller's command request; 1 means it was answered, not that
  // the line succeeded on the controller.
  int Shell(const std::string& line) {
    CVRMSG request(0, kCodeShellCommand, 0);
    request.AppendString(line);
    return Ask(request);
  }

  // Size and checksum the controller reports for a remote path.
  std::pair<int32_t, int32_t> Compare(const std::string& remote) {
    CVRMSG request(0, kCodeFileCompare, 0);
    request.AppendString(remote);
    CVRMSG* answer = nullptr;
    // -2 marks no answer at all, apart from the -1 size the controller gives for a path it does
    // not have.
    if (!Ask(request, &answer, 30000)) return {-2, 0};
    int32_t size = 0, sum = 0;
    // The answer holds the size first and the checksum second, so the two reads must stay in this
    // order.
    answer->ReadInt(&size);
    answer->ReadInt(&sum);
    return {size, sum};
  }

  testing_support::TestWorld world{0, 99};
  platform::virtual_lan::HostId host = 0;
  std::string root;
  std::unique_ptr<sim::WorldReactor> reactor;
  std::unique_ptr<sim::Controller> controller;
  // Owns the clone behind the last answer handed out by Ask.
  std::unique_ptr<CVRMSG> keep;
};

TEST_F(ClientAndController, AnR5RefusesTheTypeOneLoginAndAcceptsTypeNine) {
  Start(9);
  EXPECT_EQ(ConnectAs(1), 0);
  EXPECT_EQ(ConnectAs(9), 1);
}

TEST_F(ClientAndController, AnOlderControllerAcceptsTheTypeOneLogin) {
  Start(8);
  EXPECT_EQ(ConnectAs(1), 1);
}

TEST_F(ClientAndController, EveryRequestOfAnUpgradeIsAnsweredAndTheFilesLand) {
  Start(9);
  ASSERT_EQ(ConnectAs(9), 1);

  CVRMSG info(0, kCodeSystemInfo, 0);
  CVRMSG* answer = nullptr;
  // The system information answer is a string followed by six integers: the first is the type and
  // the last the subtype, and the four between are read only to skip them.
  ASSERT_EQ(Ask(info, &answer), 1);
  answer->ReadString();
  int32_t first = 0, last = 0, ignored = 0;
  answer->ReadInt(&first);
  for (int i = 0; i < 4; ++i) answer->ReadInt(&ignored);
  answer->ReadInt(&last);
  EXPECT_EQ(first, 9);  // type
  EXPECT_EQ(last, 0);   // subtype

  // The same preparation of the upgrade folder that an upgrade runs, each line answered in turn.
  for (const char* line : {"umount /MIRU/BSP", "mkdir /MIRU/BSP", "mount /dev/mmcblk0p4 /MIRU/BSP",
                           "rm -Rf /MIRU/BSP/UPGRADE", "mkdir /MIRU/BSP/UPGRADE"}) {
    EXPECT_EQ(Shell(line), 1) << line;
  }
  EXPECT_EQ(Compare("BSP/UPGRADE\\rootfs.img").first, -1);

  // A file of two and a half chunks, sent the way the copy step sends it.
  std::vector<uint8_t> file(250000);
  // 250000 bytes go out as chunks of 100000, 100000 and 50000; after each send the client is
  // serviced until its connection can take more, and a Service result of 2, the connection gone,
  // fails the test.
  for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i * 7 + i / 3);
  uint32_t sum = SumBytes(file.data(), file.size());
  // The path and then the size twice, as the copy step announces a file.
  CVRMSG announce(0, kCodeFileAnnounce, 0);
  announce.AppendString("BSP/UPGRADE\\rootfs.img");
  announce.AppendInt(int32_t(file.size()));
  announce.AppendInt(int32_t(file.size()));
  ASSERT_EQ(Ask(announce), 1);
  for (size_t at = 0; at < file.size(); at += 100000) {
    uint32_t n = uint32_t(std::min<size_t>(100000, file.size() - at));
    CVRMSG chunk(0, kCodeFileChunk, 0);
    chunk.AppendInt(int32_t(n));
    chunk.AppendBytes(file.data() + at, n);
    ASSERT_EQ(GetServer()->SendMsg(&chunk), 1);
    while (!GetServer()->GetConnection()->CanWrite()) ASSERT_NE(GetServer()->Service(50), 2);
  }
  std::pair<int32_t, int32_t> stored = Compare("BSP/UPGRADE\\rootfs.img");
  EXPECT_EQ(stored.first, 250000);
  EXPECT_EQ(uint32_t(stored.second), sum);
  // The controller keeps what it mounts at /MIRU/BSP under root/mmcblk0p4, so the bytes are
  // compared there directly.
  EXPECT_EQ(testing_support::ReadHostFile(root + "/mmcblk0p4/UPGRADE/rootfs.img"), file);

  // The script is written straight into the controller's tree so that the later `sh` line has a
  // file to run.
  std::ofstream(root + "/mmcblk0p4/UPGRADE/upgrade.sh") << "#!/bin/sh\n";
  EXPECT_EQ(Shell("chmod -R 755 /MIRU/BSP"), 1);
  EXPECT_EQ(Shell("sh /MIRU/BSP/UPGRADE/upgrade.sh &"), 1);
  EXPECT_EQ(controller->UpgradeRuns(), 1);
  // Starting the upgrade makes the controller drop the session: within 1000 the client's Service
  // must report 2.
  EXPECT_EQ(world.RunUntil([] { return GetServer()->Service(50) == 2; }, 1000), 1);  // it went away
}

}  // namespace
