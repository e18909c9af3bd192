// The controller simulator driven byte by byte from a client host in a simulated LAN. Requests are
// written with the simulator's own codec; its answers are checked against bytes spelled out here, so
// that a mistake in its codec shows. Besides the protocol: every shell line lands in commands.log, a
// dry controller answers lines without running them, and a silent one sends nothing it was not asked
// for.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "sim/controller.h"
#include "sim/wire.h"
#include "sim/world_reactor.h"
#include "tests/support/file_bytes.h"
#include "tests/support/sim_messages.h"
#include "tests/support/test_world.h"

namespace {

using namespace platform;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The client and the controller are two hosts of one simulated LAN; the controller serves on
// kServicePort and answers discovery on port 444.
constexpr uint32_t kClientAddress = MakeAddress(10, 0, 0, 2);
constexpr uint32_t kControllerAddress = MakeAddress(10, 0, 0, 20);
constexpr uint16_t kServicePort = 7000;
// Printed with the log whenever a test fails.
constexpr uint64_t kSeed = 20240611;
// Sent first on every connection; a connection that starts with a request instead is closed, as
// the framing test shows.
const std::string kPrimer = "CONNECTSERVERHOST\r\n\r\n";
const Bytes kProbe = {0x47, 0x48, 0, 0, 0, 0, 0, 0};

// The upgrade's shell lines in order: indexes 0 to 4 prepare the folder before a transfer, 5 sets
// file modes after it, and 6 runs the script in the background.
const std::vector<std::string> kUpgradeLines = {
    "umount /MIRU/BSP",        "mkdir /MIRU/BSP",        "mount /dev/mmcblk0p4 /MIRU/BSP",
    "rm -Rf /MIRU/BSP/UPGRADE", "mkdir /MIRU/BSP/UPGRADE", "chmod -R 755 /MIRU/BSP",
    "sh /MIRU/BSP/UPGRADE/upgrade.sh &",
};

using testing_support::IntAt;
using testing_support::ReadHostFile;
using testing_support::WriteHostFile;
using testing_support::LoginRequest;
using testing_support::Message;
using testing_support::ProofFor;
// An answer as it came off the wire.
using Reply = ::sim::Frame;

// Little-endian int32s written out by hand: the expected answers do not come from the writer under
// test.
Bytes Ints(std::initializer_list<int32_t> values) {
  Bytes bytes;
  for (int32_t value : values) {
    // Each value becomes four bytes, lowest first: Ints({7000}) is 58 1B 00 00 and Ints({-1}) is
    // FF FF FF FF.
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(uint32_t(value) >> (8 * i)));
  }
  return bytes;
}

// A pattern that no off-by-one in a copy or an offset leaves unchanged.
Bytes Content(size_t size) {
  Bytes content(size);
  // Byte i is (13i + 7) mod 256: 7, 20, 33 and so on; since 13 is odd, neighbouring bytes always
  // differ and the pattern repeats only every 256 bytes.
  for (size_t i = 0; i < size; ++i) content[i] = uint8_t(i * 13 + 7);
  return content;
}

uint32_t ByteSum(const Bytes& bytes) {
  // Bytes are added as unsigned values, so 0xFF adds 255; the sum wraps mod 2^32.
  uint32_t sum = 0;
  for (uint8_t b : bytes) sum += b;
  return sum;
}

// --- fixture ----------------------------------------------------------------------------------

class ControllerSim : public ::testing::Test {
 protected:
  ControllerSim() : world(0, kSeed) {
    clientHost = world.AddHost("pc", kClientAddress);
    controllerHost = world.AddHost("controller", kControllerAddress);
    // Named after the running test, so no two tests share a sandbox; it is cleared first so
    // nothing left by an earlier run is found.
    root = fs::temp_directory_path() /
           ("bsplift-controller-sim-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root);
    // DefaultConfig reads root, so it is built only after root is set.
    config = DefaultConfig();
  }

  ~ControllerSim() override {
    // Stop runs before the sandbox is removed, so no controller is left writing into it.
    Stop();
    fs::remove_all(root);
  }

  void TearDown() override {
    if (HasFailure()) {
      // The seed and the whole log are printed only on failure, the log across every case of a
      // table.
      std::printf("world seed %llu; controller log:\n", static_cast<unsigned long long>(world.Seed()));
      for (const std::string& line : log) std::printf("  %s\n", line.c_str());
    }
  }

  // The controller every test starts from: a type 9 with discovery, its sandbox in root, its log
  // kept for the failure printout.
  ::sim::ControllerConfig DefaultConfig() {
    ::sim::ControllerConfig fresh;
    fresh.address = kControllerAddress;
    fresh.port = kServicePort;
    fresh.mac = "0050C2ABCDEF";
    fresh.name = "LOBBY";
    fresh.type = 9;
    fresh.subtype = 3;
    fresh.secondText = "BSP 2.1";
    fresh.root = root.string();
    // The callback captures the fixture, which outlives every controller because Stop destroys the
    // controller first.
    fresh.log = [this](const std::string& line) { log.push_back(line); };
    return fresh;
  }

  // Closes the client's sockets, then the controller and its reactor.
  void Stop() {
    // The client's sockets are closed before the controller goes, and the reactor goes last, after
    // the controller that runs on it.
    for (Socket s : opened) Close(s);
    opened.clear();
    controller.reset();
    reactor.reset();
  }

  // Between the cases of a table: no controller, no connections, an empty sandbox and the default
  // configuration. The world and its clock go on; the log goes on too, with a mark, so that a
  // failure printout shows every case.
  void Reset() {
    Stop();
    // The sandbox is cleared before config is rebuilt, so a case can write files into it before
    // StartController.
    fs::remove_all(root);
    config = DefaultConfig();
    log.push_back("--- next case: fresh sandbox ---");
  }

  void StartController() {
    controller.reset();
    // The reactor is made once and kept across restarts; the old controller is reset before a new
    // one is built, so two never run at once.
    if (!reactor) reactor = std::make_unique<::sim::WorldReactor>(world, controllerHost);
    controller = std::make_unique<::sim::Controller>(config);
    // An ASSERT inside a helper leaves only the helper; the test goes on, and its later checks
    // fail instead.
    ASSERT_EQ(controller->Start(*reactor), 1);
  }

  Socket Track(Socket s) {
    opened.push_back(s);
    return s;
  }

  // A short send fails at once; like every ASSERT in a helper, it returns from SendBytes only.
  void SendBytes(Socket s, const Bytes& bytes) { ASSERT_EQ(Send(s, bytes.data(), int(bytes.size())), int(bytes.size())); }

  // A connection to the message service with the primer sent.
  Socket Connect() {
    Socket s = Track(OpenTcp());
    // The platform:: prefix is needed because this fixture's own Connect hides the library
    // function.
    EXPECT_EQ(platform::Connect(s, Endpoint{kControllerAddress, kServicePort}), 0);
    SendBytes(s, Bytes(kPrimer.begin(), kPrimer.end()));
    return s;
  }

  // Exactly n bytes within timeoutMs of virtual time; false when they did not come.
  bool ReadExactly(Socket s, size_t n, Bytes* out, uint32_t timeoutMs) {
    // One deadline covers the whole read, so several partial receives share timeoutMs rather than
    // each getting it.
    uint64_t deadline = world.NowMs() + timeoutMs;
    out->clear();
    while (out->size() < n) {
      if (world.NowMs() >= deadline || WaitReadable(s, uint32_t(deadline - world.NowMs())) != 1) return false;
      uint8_t buffer[4096];
      // Never asks for more than is still missing, so the next message's bytes stay in the socket.
      int got = Recv(s, buffer, int(std::min(sizeof buffer, n - out->size())));
      if (got <= 0) return false;
      out->insert(out->end(), buffer, buffer + got);
    }
    return true;
  }

  // The next message, skipping those to all sinks unless asked for them. A length that no reader
  // accepts fails the test: the stream cannot be framed past it.
  bool NextMessage(Socket s, Reply* reply, uint32_t timeoutMs = 30000, bool allSinksToo = false) {
    uint64_t deadline = world.NowMs() + timeoutMs;
    for (;;) {
      Bytes header;
      uint64_t now = world.NowMs();
      // The deadline covers the wait for a message to begin; one that began is read whole.
      if (now >= deadline || WaitReadable(s, uint32_t(deadline - now)) != 1) return false;
      // Once a header has begun, 1 s is allowed for the rest of it and 1 s for the payload,
      // regardless of what is left of timeoutMs.
      if (!ReadExactly(s, 8, &header, 1000)) return false;
      // Header bytes 0-1 are the id and 2-3 the code, little-endian int16s; bytes 4-7 give the
      // payload length as an int32.
      reply->id = int16_t(header[0] | header[1] << 8);
      reply->code = int16_t(header[2] | header[3] << 8);
      int32_t length = IntAt(header, 4);
      // A negative length, or one whose frame with its 8-byte header would exceed kMaxFrameBytes,
      // cannot be skipped, so the test fails here.
      if (length < 0 || int64_t(::sim::kHeaderBytes) + length > ::sim::kMaxFrameBytes) {
        ADD_FAILURE() << "message " << reply->id << " with code " << reply->code << " claims " << length
                      << " payload bytes";
        return false;
      }
      if (!ReadExactly(s, size_t(length), &reply->payload, 1000)) return false;
      // Id 0x7FFF marks a message to all sinks; unless allSinksToo is set it is dropped and the
      // loop reads on, still within the first deadline.
      if (allSinksToo || reply->id != 0x7FFF) return true;
    }
  }

  // The answer to the request, passing over messages to all sinks; an empty one (and a failure)
  // when none came.
  Reply Ask(Socket s, const ::sim::WireWriter& request) {
    // Sends the whole request, then waits up to 30 s for the first answer that is not to all
    // sinks.
    SendBytes(s, request.Bytes());
    Reply reply;
    if (!NextMessage(s, &reply)) {
      ADD_FAILURE() << "no answer to request " << request.Code();
      return Reply();
    }
    return reply;
  }
  // The request with this id, code and payload items (see testing_support::Message).
  template <typename... Items>
  Reply Ask(Socket s, int16_t id, int16_t code, const Items&... items) {
    // Builds the request with Message, so its items go out in the simulator's own encoding.
    return Ask(s, Message(id, code, items...));
  }

  std::string Challenge(Socket s) {
    // Code 14 asks for a challenge; the answer, code 15, carries it as a string.
    Reply reply = Ask(s, 1, 14);
    EXPECT_EQ(reply.code, 15);
    std::string challenge;
    EXPECT_EQ(::sim::WireReader(reply.payload).String(&challenge), 1);
    return challenge;
  }

  void Login(Socket s, int32_t kind = 19) {
    std::string challenge = Challenge(s);
    // Kind 19 by default, which a type 9 accepts; 28 is the accepted answer.
    ASSERT_EQ(Ask(s, LoginRequest(2, kind, ProofFor(challenge))).code, 28);
  }

  // True when the controller closed the connection within timeoutMs (any data before is dropped).
  bool ClosedByController(Socket s, uint32_t timeoutMs = 1000) {
    uint64_t deadline = world.NowMs() + timeoutMs;
    // Keeps reading and dropping data while it comes; true at the first receive of zero or less,
    // false when the time runs out with the connection still open.
    while (world.NowMs() < deadline && WaitReadable(s, uint32_t(deadline - world.NowMs())) == 1) {
      uint8_t buffer[4096];
      if (Recv(s, buffer, sizeof buffer) <= 0) return true;
    }
    return false;
  }

  Socket ProbeSocket() {
    Socket s = Track(OpenUdp());
    // Port 0 lets the host pick the source port, and the controller's answer comes back to it.
    EXPECT_EQ(Bind(s, Endpoint{kAnyAddress, 0}), 0);
    EXPECT_EQ(SetBroadcast(s, true), 0);
    return s;
  }

  // Broadcasts one probe; the answer within timeoutMs, or an empty one.
  Bytes ProbeOnce(Socket s, uint32_t timeoutMs = 500, const Bytes& datagram = kProbe) {
    // Reads only the first datagram that arrives; a later one stays in the socket for the next
    // call.
    SendTo(s, datagram.data(), int(datagram.size()), Endpoint{kBroadcastAddress, 444});
    if (WaitReadable(s, timeoutMs) != 1) return {};
    Bytes answer(256);
    Endpoint from;
    int got = RecvFrom(s, answer.data(), int(answer.size()), &from);
    answer.resize(size_t(std::max(got, 0)));
    EXPECT_EQ(from.address, kControllerAddress);
    EXPECT_EQ(from.port, 444);
    return answer;
  }

  // While the partition is mounted, /MIRU/BSP/x is kept at root/mmcblk0p4/x; unmounted,
  // root/MIRU/BSP/x is used instead, as UnmountedMountPointIsAPlainFolder checks.
  fs::path Partition(const std::string& relative) const { return root / "mmcblk0p4" / relative; }

  testing_support::TestWorld world;
  platform::virtual_lan::HostId clientHost;
  platform::virtual_lan::HostId controllerHost;
  fs::path root;
  ::sim::ControllerConfig config;
  std::vector<std::string> log;
  std::unique_ptr<::sim::WorldReactor> reactor;
  std::unique_ptr<::sim::Controller> controller;
  std::vector<Socket> opened;
};

// --- discovery --------------------------------------------------------------------------------

TEST_F(ControllerSim, ProbeIsAnsweredWithTheDiscoveryAnswerLayout) {
  StartController();
  // 180 bytes, zero except for the fields copied in below; bytes 0 to 3 are left out of the
  // comparison.
  Bytes expected(180, 0);
  const uint8_t fixed[] = {10, 0, 0, 20, 0x58, 0x1B, 9, 3};  // address, port 7000 LE, type, subtype
  std::copy(std::begin(fixed), std::end(fixed), expected.begin() + 4);
  std::string name = "LOBBY", mac = "0050C2ABCDEF", second = "BSP 2.1";
  // Name at 12, MAC at 40 and second text at 52; the MAC fills its 12 bytes exactly, and zeros
  // follow the name and the second text.
  std::copy(name.begin(), name.end(), expected.begin() + 12);
  std::copy(mac.begin(), mac.end(), expected.begin() + 40);
  std::copy(second.begin(), second.end(), expected.begin() + 52);

  Bytes answer = ProbeOnce(ProbeSocket());

  ASSERT_EQ(answer.size(), 180u);
  EXPECT_EQ(Bytes(answer.begin() + 4, answer.end()), Bytes(expected.begin() + 4, expected.end()));
}

TEST_F(ControllerSim, DatagramsOtherThanTheProbeGoUnanswered) {
  StartController();
  Socket s = ProbeSocket();
  // Each differs from the probe in one way: a byte short, a byte long, a non-zero byte 4, or the
  // first two bytes swapped.
  const Bytes others[] = {
      Bytes(kProbe.begin(), kProbe.end() - 1),
      Bytes{0x47, 0x48, 0, 0, 0, 0, 0, 0, 0},
      Bytes{0x47, 0x48, 0, 0, 1, 0, 0, 0},
      Bytes{0x48, 0x47, 0, 0, 0, 0, 0, 0},
  };
  // Each gets a whole second to be answered; the size printed tells which one failed.
  for (const Bytes& datagram : others) EXPECT_TRUE(ProbeOnce(s, 1000, datagram).empty()) << datagram.size();
  // The real probe is still answered on the same socket, so the silence above was not a dead
  // socket.
  EXPECT_EQ(ProbeOnce(s).size(), 180u);
}

// --- login ------------------------------------------------------------------------------------

TEST_F(ControllerSim, LoginNeedsTheRightProofAndAnAcceptedKindAndRefusalsKeepTheConnection) {
  StartController();
  Socket s = Connect();

  // A request before any login is refused with code 29, and the answer still echoes its id.
  Reply early = Ask(s, 7, 8120);
  EXPECT_EQ(early.id, 7);
  EXPECT_EQ(early.code, 29);

  std::string challenge = Challenge(s);
  EXPECT_EQ(challenge.size(), 32u);
  Bytes proof = ProofFor(challenge);
  Bytes wrong = proof;
  // One bit flipped in the proof.
  wrong[5] ^= 0x01;
  EXPECT_EQ(Ask(s, LoginRequest(3, 19, wrong)).code, 29);
  // The right proof but kind 3, which a type 9 refuses.
  EXPECT_EQ(Ask(s, LoginRequest(3, 3, proof)).code, 29);
  Reply accepted = Ask(s, LoginRequest(4, 19, proof));
  EXPECT_EQ(accepted.id, 4);
  EXPECT_EQ(accepted.code, 28);
  // The connection survived both refusals and is now let in.
  EXPECT_EQ(Ask(s, 5, 8120).code, 8121);
}

TEST_F(ControllerSim, ChallengesAreFreshForEachRequest) {
  StartController();
  Socket s = Connect();
  std::string first = Challenge(s);
  std::string second = Challenge(s);
  EXPECT_NE(first, second);
  // Only the latest challenge counts.
  EXPECT_EQ(Ask(s, LoginRequest(2, 19, ProofFor(first))).code, 29);
  EXPECT_EQ(Ask(s, LoginRequest(2, 19, ProofFor(second))).code, 28);
}

TEST_F(ControllerSim, AcceptedKindsFollowTheTypeUnlessListed) {
  struct Case {
    uint8_t type;
    std::vector<int> accepted;
    int32_t kind;
    int16_t answer;
  };
  // Without a list, a type 9 accepts only kind 19 and a type 1 only kind 3; a list replaces that
  // rule, so a type 9 listing only 3 refuses 19, and a type 8 listing both accepts 19.
  const Case cases[] = {
      {9, {}, 19, 28}, {9, {}, 3, 29},       {1, {}, 3, 28},     {1, {}, 19, 29},
      {9, {3}, 3, 28}, {9, {3}, 19, 29},     {8, {3, 19}, 19, 28},
  };
  for (const Case& c : cases) {
    config.type = c.type;
    config.acceptedKinds = c.accepted;
    // Restarted for each case with that case's config; earlier sockets stay open until Stop.
    StartController();
    Socket s = Connect();
    std::string challenge = Challenge(s);
    EXPECT_EQ(Ask(s, LoginRequest(2, c.kind, ProofFor(challenge))).code, c.answer)
        << "type " << int(c.type) << " kind " << c.kind;
  }
}

TEST_F(ControllerSim, ProofKeyIsTheConfiguredPassPhrase) {
  config.passPhrase = "gatekeeper";
  StartController();
  Socket s = Connect();
  std::string challenge = Challenge(s);
  // Once a pass phrase is set, the default proof no longer works.
  EXPECT_EQ(Ask(s, LoginRequest(2, 19, ProofFor(challenge))).code, 29);
  EXPECT_EQ(Ask(s, LoginRequest(2, 19, ProofFor(challenge, "gatekeeper"))).code, 28);
}

TEST_F(ControllerSim, MalformedLoginsAreRefused) {
  StartController();
  Socket s = Connect();
  Bytes proof = ProofFor(Challenge(s));
  const ::sim::WireWriter good = LoginRequest(2, 19, proof);
  const Bytes goodPayload = testing_support::PayloadOf(good);
  // The first four are a full request with one item changed each: 814 for 813, VRSTOP for VRSTART,
  // a string fewer, or a non-empty string where the others are empty.
  const ::sim::WireWriter malformed[] = {
      Message(2, 27, 814, 19, "VRSTART", 16, proof, 2, "", "", "", ""),
      Message(2, 27, 813, 19, "VRSTOP", 16, proof, 2, "", "", "", ""),
      Message(2, 27, 813, 19, "VRSTART", 16, proof, 2, "", "", ""),
      Message(2, 27, 813, 19, "VRSTART", 16, proof, 2, "", "x", "", ""),
      Message(2, 27, Bytes(goodPayload.begin(), goodPayload.end() - 4)),  // the good payload cut short
  };
  // No new challenge is asked between the refusals, so the good request's proof is still the
  // latest and is accepted at the end.
  for (const ::sim::WireWriter& request : malformed) EXPECT_EQ(Ask(s, request).code, 29);
  EXPECT_EQ(Ask(s, good).code, 28);
}

TEST_F(ControllerSim, BusyLoginsTurnAwayTheFirstConnectionsThatTryOneAndAcceptTheRest) {
  struct Try {
    int32_t kind;
    int16_t answer;
  };
  struct Case {
    int busy;
    std::vector<Try> tries;  // one new connection each, in order
  };
  const Case cases[] = {
      {0, {{19, 28}, {19, 28}}},
      {1, {{19, 29}, {19, 28}, {19, 28}}},
      {3, {{19, 29}, {19, 29}, {19, 29}, {19, 28}, {19, 28}}},
      // The client's first try, as system type 1, logs in as kind 3, which a type 9 refuses anyway:
      // it spends one of the busy logins all the same.
      {1, {{3, 29}, {19, 28}}},
      {2, {{3, 29}, {19, 29}, {3, 29}, {19, 28}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("busy logins " + std::to_string(c.busy) + ", " + std::to_string(c.tries.size()) + " connections");
    // A fresh controller per case, so the count of busy logins starts again.
    Reset();
    config.faults.busyLogins = c.busy;
    StartController();
    // A connection that never gets as far as the login does not count.
    Socket idle = Connect();
    // The idle connection only asks for a challenge, which must not spend a busy login.
    Challenge(idle);
    for (size_t i = 0; i < c.tries.size(); ++i) {
      Socket s = Connect();
      EXPECT_EQ(Ask(s, LoginRequest(2, c.tries[i].kind, ProofFor(Challenge(s)))).code, c.tries[i].answer)
          << "connection " << i + 1;
      // Connections from c.busy on are let in; the first c.busy are tried again: busy 3 refuses
      // connections 1 to 3 twice each and accepts 4 and 5.
      if (int(i) >= c.busy) continue;
      // Turned away, it stays open but is never let in, nor counted again: it is one connection.
      EXPECT_EQ(Ask(s, LoginRequest(3, 19, ProofFor(Challenge(s)))).code, 29) << "connection " << i + 1;
      EXPECT_EQ(Ask(s, 4, 8120).code, 29) << "connection " << i + 1;
    }
  }
}

TEST_F(ControllerSim, SystemInformationCarriesNameTypeAndSubtype) {
  StartController();
  Socket s = Connect();
  Login(s);
  Reply reply = Ask(s, 9, 8120);
  EXPECT_EQ(reply.id, 9);
  EXPECT_EQ(reply.code, 8121);
  // The name as a string: length 5, then LOBBY padded with three zeros to eight bytes; then type
  // 9, four zero ints and subtype 3.
  Bytes expected = {5, 0, 0, 0, 'L', 'O', 'B', 'B', 'Y', 0, 0, 0};
  Bytes codes = Ints({9, 0, 0, 0, 0, 3});
  expected.insert(expected.end(), codes.begin(), codes.end());
  EXPECT_EQ(reply.payload, expected);
}

// --- the upgrade's shell lines and files -------------------------------------------------------

TEST_F(ControllerSim, UpgradeLinesAndTransferLeaveTheFilesOnThePartition) {
  StartController();
  Socket s = Connect();
  Login(s);
  int16_t id = 10;
  for (int line = 0; line < 5; ++line) {
    Reply reply = Ask(s, ++id, 8376, kUpgradeLines[line]);
    EXPECT_EQ(reply.id, id);
    EXPECT_EQ(reply.code, 8377);
    EXPECT_TRUE(reply.payload.empty());
  }
  EXPECT_TRUE(fs::is_directory(Partition("UPGRADE")));

  Bytes content(250000);
  // Byte i is (7i + 200) mod 256, so a chunk copied to the wrong offset changes the file.
  for (size_t i = 0; i < content.size(); ++i) content[i] = uint8_t(i * 7 + 200);
  const std::string remote = "BSP/UPGRADE\\rootfs.img";

  // Before the transfer, the compare answers size -1 and sum 0 for the missing file.
  Reply missing = Ask(s, 20, 14030, remote);
  EXPECT_EQ(missing.code, 14031);
  EXPECT_EQ(missing.payload, Ints({-1, 0}));

  // Both announced sizes are 250000; the chunks that follow carry 100000, 100000 and 50000 bytes.
  EXPECT_EQ(Ask(s, 21, 14032, remote, 250000, 250000).code, 14033);
  for (size_t at = 0; at < content.size(); at += 100000) {
    size_t n = std::min<size_t>(100000, content.size() - at);
    // Chunks have id 0 and get no answer, so they are sent without Ask.
    SendBytes(s, Message(0, 14000, int32_t(n), Bytes(content.begin() + long(at), content.begin() + long(at + n))).Bytes());
  }
  Reply present = Ask(s, 22, 14030, remote);
  EXPECT_EQ(present.payload, Ints({250000, int32_t(ByteSum(content))}));
  EXPECT_EQ(ReadHostFile(Partition("UPGRADE/rootfs.img")), content);
  // With the partition mounted, nothing lands in the plain folder root/MIRU/BSP.
  EXPECT_FALSE(fs::exists(root / "MIRU" / "BSP" / "UPGRADE"));

  EXPECT_EQ(Ask(s, 23, 8376, kUpgradeLines[5]).code, 8377);
#ifndef _WIN32
  // The host's file modes stand for the controller's; Windows keeps only a read-only flag.
  EXPECT_EQ(fs::status(Partition("UPGRADE/rootfs.img")).permissions() & fs::perms::all, fs::perms(0755));
#endif
}

TEST_F(ControllerSim, UnmountedMountPointIsAPlainFolder) {
  StartController();
  Socket s = Connect();
  Login(s);
  EXPECT_EQ(Ask(s, 3, 8376, "umount /MIRU/BSP").code, 8377);
  // The model records the unmount, so the next mkdir makes a plain folder under root/MIRU.
  EXPECT_FALSE(controller->Disk().BspMounted());
  EXPECT_EQ(Ask(s, 4, 8376, "mkdir /MIRU/BSP/UPGRADE").code, 8377);
  EXPECT_TRUE(fs::is_directory(root / "MIRU" / "BSP" / "UPGRADE"));
  EXPECT_FALSE(fs::exists(Partition("UPGRADE")));
  // Lines the model does not know are answered all the same, and change nothing.
  EXPECT_EQ(Ask(s, 5, 8376, "reboot -f").code, 8377);
  // Mounting again switches /MIRU/BSP back to the partition.
  EXPECT_EQ(Ask(s, 6, 8376, "mount /dev/mmcblk0p4 /MIRU/BSP").code, 8377);
  EXPECT_TRUE(controller->Disk().BspMounted());
}

TEST_F(ControllerSim, CompareAnswersSizeAndUnsignedByteSumOfTheStoredFile) {
  // 0xFF + 0xFF + 0x80 + 0x01 = 255 + 255 + 128 + 1 = 639 = 0x27F, the expected sum taken over
  // unsigned bytes.
  WriteHostFile(Partition("UPGRADE/high.bin"), Bytes{0xFF, 0xFF, 0x80, 0x01});
  WriteHostFile(Partition("UPGRADE/empty.bin"), Bytes{});
  // Remote names are taken below /MIRU, so \top.txt names root/MIRU/top.txt.
  WriteHostFile(root / "MIRU" / "top.txt", Bytes{'a', 'b'});
  StartController();
  Socket s = Connect();
  Login(s);
  struct Case {
    std::string remote;
    int32_t size;
    int32_t sum;
  };
  // Either separator names the same file; a missing file and a folder both answer size -1 and sum
  // 0.
  const Case cases[] = {
      {"BSP/UPGRADE\\high.bin", 4, 0x27F},   {"BSP\\UPGRADE\\high.bin", 4, 0x27F},
      {"BSP/UPGRADE/empty.bin", 0, 0},       {"\\top.txt", 2, 'a' + 'b'},
      {"BSP/UPGRADE\\missing.bin", -1, 0},   {"BSP/UPGRADE", -1, 0},
  };
  for (const Case& c : cases) {
    Reply reply = Ask(s, 3, 14030, c.remote);
    EXPECT_EQ(reply.code, 14031) << c.remote;
    EXPECT_EQ(reply.payload, Ints({c.size, c.sum})) << c.remote;
  }
}

TEST_F(ControllerSim, NamesOutsideTheSandboxAndBadAnnouncementsAreRefused) {
  StartController();
  Socket s = Connect();
  Login(s);
  // Each name is refused both for compare and for an announcement: two that climb out of the
  // sandbox, a drive letter, and one ending in a separator.
  for (const std::string remote : {"..\\..\\escape.txt", "BSP/../../escape.txt", "C:\\escape.txt", "BSP/UPGRADE\\"}) {
    EXPECT_EQ(Ask(s, 3, 14030, remote).code, 29) << remote;
    EXPECT_EQ(Ask(s, 4, 14032, remote, 4, 4).code, 29) << remote;
  }
  // The two announced sizes must agree, so 4 and 5 are refused.
  EXPECT_EQ(Ask(s, 5, 14032, "BSP\\x.bin", 4, 5).code, 29);
  EXPECT_EQ(Ask(s, 6, 14032, "BSP\\x.bin", -1, -1).code, 29);
  // A file in a folder that does not exist is refused rather than having the folder made.
  EXPECT_EQ(Ask(s, 7, 14032, "NOFOLDER\\x.bin", 4, 4).code, 29);
  // Nothing was written just above root or inside it under the refused name.
  EXPECT_FALSE(fs::exists(root.parent_path() / "escape.txt"));
  EXPECT_FALSE(fs::exists(root / "escape.txt"));
}

TEST_F(ControllerSim, AZeroByteInAPathNeverNamesWhatComesBeforeIt) {
  // The system ends a path at its first zero byte: "/\0x" would be the sandbox's root itself.
  WriteHostFile(Partition("UPGRADE/keep.bin"), Bytes{1, 2, 3});
  StartController();
  Socket s = Connect();
  Login(s);
  using namespace std::string_literals;
  // Each line is answered, yet none may act on the part before its zero byte, such as /.
  for (const std::string& line : {"rm -Rf /\0x"s, "rm -Rf /MIRU/BSP\0/UPGRADE"s, "chmod -R 000 /\0"s, "mkdir /\0/x"s}) {
    EXPECT_EQ(Ask(s, 3, 8376, line).code, 8377);
  }
  EXPECT_EQ(ReadHostFile(Partition("UPGRADE/keep.bin")), (Bytes{1, 2, 3}));
  // root keeps all its owner permissions, so chmod -R 000 / did not reach it.
  EXPECT_EQ(fs::status(root).permissions() & fs::perms::owner_all, fs::perms::owner_all);
  for (const std::string& remote : {"BSP/UPGRADE\\keep.bin\0.txt"s, "\0"s}) {
    // A name containing a zero byte is refused outright, for compare and for announcement.
    EXPECT_EQ(Ask(s, 4, 14030, remote).code, 29);
    EXPECT_EQ(Ask(s, 5, 14032, remote, 4, 4).code, 29);
  }
  EXPECT_EQ(ReadHostFile(Partition("UPGRADE/keep.bin")), (Bytes{1, 2, 3}));
}

TEST_F(ControllerSim, EmptyAnnouncedFileIsStoredWithoutChunks) {
  WriteHostFile(Partition("UPGRADE/old.bin"), Bytes{1, 2, 3});
  StartController();
  Socket s = Connect();
  Login(s);
  // An announcement of size 0 is complete at once: old.bin is emptied without any chunk.
  EXPECT_EQ(Ask(s, 3, 14032, "BSP/UPGRADE\\old.bin", 0, 0).code, 14033);
  EXPECT_EQ(Ask(s, 4, 14030, "BSP/UPGRADE\\old.bin").payload, Ints({0, 0}));
}

TEST_F(ControllerSim, ChangedFileReadsBackWithAnotherByteSumOnceReceivedWholeAndOnlyThen) {
  // The listed names, spelt as the client writes them, are stored changed.
  config.faults.changedFiles = {"BSP/UPGRADE\\upgrade.sh", "BSP/UPGRADE\\empty.bin", "BSP/UPGRADE\\cut.bin"};
  fs::create_directories(Partition("UPGRADE"));
  StartController();
  Socket check = Connect();
  Login(check);
  struct Case {
    const char* remote;
    const char* stored;  // where it lands on the partition
    size_t size;
    uint8_t salt;        // added to every byte, so that a file sent again differs
    bool whole;          // else the sender goes after half of it
    bool changed;
  };
  const Case cases[] = {
      {"BSP/UPGRADE\\upgrade.sh", "UPGRADE/upgrade.sh", 3000, 0, true, true},
      {"BSP/UPGRADE\\rootfs.img", "UPGRADE/rootfs.img", 3000, 0, true, false},
      // Names are matched as the client writes them: the same file spelt otherwise is left alone.
      {"BSP\\UPGRADE\\upgrade.sh", "UPGRADE/upgrade.sh", 3000, 50, true, false},
      {"BSP/UPGRADE\\cut.bin", "UPGRADE/cut.bin", 3000, 0, false, false},
      {"BSP/UPGRADE\\empty.bin", "UPGRADE/empty.bin", 0, 0, true, true},
      // Every time it arrives, from what arrived that time.
      {"BSP/UPGRADE\\upgrade.sh", "UPGRADE/upgrade.sh", 3000, 100, true, true},
  };
  int16_t id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.remote) + (c.whole ? "" : " (half)") + " salt " + std::to_string(c.salt));
    Bytes sent = Content(c.size);
    // The salt makes each resend of a name differ from the last; salt 100 adds 100 to every byte.
    for (uint8_t& b : sent) b = uint8_t(b + c.salt);
    Socket s = Connect();
    Login(s);
    ASSERT_EQ(Ask(s, ++id, 14032, c.remote, int32_t(c.size), int32_t(c.size)).code, 14033);
    // Two chunks: a change made per chunk would undo itself.
    const size_t half = c.size / 2;
    SendBytes(s, Message(0, 14000, int32_t(half), Bytes(sent.begin(), sent.begin() + long(half))).Bytes());
    if (c.whole) SendBytes(s, Message(0, 14000, int32_t(c.size - half), Bytes(sent.begin() + long(half), sent.end())).Bytes());
    // The sender goes; the controller has taken in all it sent once it has closed that connection.
    ShutdownBoth(s);
    world.RunFor(1000);
    // Only check remains, so the controller has closed the sender's connection after reading all
    // that came.
    ASSERT_EQ(controller->ConnectionCount(), 1u);

    // What is stored is what arrived: all of it, or the first half when the sender stopped early;
    // 3000 bytes cut after 1500 keep 1500.
    Bytes expected(sent.begin(), sent.begin() + long(c.whole ? c.size : half));
    if (c.changed) {
      // A changed empty file becomes one zero byte; any other file has the low bit of its first
      // byte flipped, so its size or sum differs.
      if (expected.empty()) {
        expected.push_back(0);
      } else {
        expected[0] ^= 0x01;
      }
    }
    Reply readBack = Ask(check, ++id, 14030, c.remote);
    EXPECT_EQ(readBack.code, 14031);
    EXPECT_EQ(readBack.payload, Ints({int32_t(expected.size()), int32_t(ByteSum(expected))}));
    if (c.changed) {
      // The read-back must not match what was sent, so a client comparing it would see a mismatch.
      EXPECT_NE(readBack.payload, Ints({int32_t(sent.size()), int32_t(ByteSum(sent))}));
    }
    EXPECT_EQ(ReadHostFile(Partition(c.stored)), expected);
  }
}

// --- the upgrade script -------------------------------------------------------------------------

TEST_F(ControllerSim, UpgradeScriptTakesTheControllerOffTheAirForItsRebootTime) {
  WriteHostFile(Partition("UPGRADE/upgrade.sh"), Bytes{'e', 'x', 'i', 't', '\n'});
  StartController();
  Socket probe = ProbeSocket();
  Socket s = Connect();
  Login(s);

  Reply reply = Ask(s, 3, 8376, kUpgradeLines[6]);
  EXPECT_EQ(reply.code, 8377);
  EXPECT_TRUE(ClosedByController(s));
  uint64_t offAt = world.NowMs();
  EXPECT_EQ(controller->UpgradeRuns(), 1);
  // Running the script leaves upgrade.log in the sandbox.
  EXPECT_TRUE(fs::exists(root / "upgrade.log"));

  Socket during = Connect();
  // A connection made while off the air is closed.
  EXPECT_TRUE(ClosedByController(during));
  uint64_t firstAnswerAt = 0;
  // Probes every 250 ms for up to 10 s; the first answer marks the return.
  while (firstAnswerAt == 0 && world.NowMs() < offAt + 10000) {
    if (ProbeOnce(probe, 250).size() == 180) firstAnswerAt = world.NowMs();
  }
  // Back 5 to 5.5 s after going off; the extra 500 ms allows for the 250 ms spacing of probes.
  EXPECT_GE(firstAnswerAt, offAt + 5000);
  EXPECT_LE(firstAnswerAt, offAt + 5500);

  Socket after = Connect();
  Login(after);
}

TEST_F(ControllerSim, MissingUpgradeScriptLeavesTheControllerUp) {
  StartController();
  Socket s = Connect();
  Login(s);
  // Without upgrade.sh the line is answered but runs nothing.
  EXPECT_EQ(Ask(s, 3, 8376, kUpgradeLines[6]).code, 8377);
  world.RunFor(1000);
  EXPECT_EQ(Ask(s, 4, 8120).code, 8121);
  EXPECT_EQ(ProbeOnce(ProbeSocket()).size(), 180u);
  EXPECT_EQ(controller->UpgradeRuns(), 0);
}

TEST_F(ControllerSim, NeverReturnFaultKeepsTheControllerSilentAfterTheUpgrade) {
  WriteHostFile(Partition("UPGRADE/upgrade.sh"), Bytes{'\n'});
  config.faults.neverReturn = true;
  StartController();
  Socket s = Connect();
  Login(s);
  EXPECT_EQ(Ask(s, 3, 8376, kUpgradeLines[6]).code, 8377);
  Socket probe = ProbeSocket();
  // One probe a second for a minute, and none answered.
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(ProbeOnce(probe, 1000).empty()) << "after " << i << " s";
}

TEST_F(ControllerSim, AirAfterScriptKeepsTheControllerServingForItsSecondsBeforeTheReboot) {
  constexpr uint32_t kProbeEveryMs = 250;
  const struct {
    uint32_t airSeconds;
    bool neverReturn;
  } cases[] = {{0, false}, {4, false}, {30, false}, {4, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("air after script " + std::to_string(c.airSeconds) + (c.neverReturn ? " s, never return" : " s"));
    Reset();
    WriteHostFile(Partition("UPGRADE/upgrade.sh"), Bytes{'\n'});
    config.faults.airAfterScriptSeconds = c.airSeconds;
    config.faults.neverReturn = c.neverReturn;
    StartController();
    Socket probe = ProbeSocket();
    Socket s = Connect();
    Login(s);
    ASSERT_EQ(Ask(s, 3, 8376, kUpgradeLines.back()).code, 8377);
    // The controller should go off this long after the script line; with 0 it goes at once.
    const uint64_t offAt = world.NowMs() + c.airSeconds * 1000;
    EXPECT_EQ(controller->UpgradeRuns(), 1);

    // Until then every probe is answered, the connection is served and a new one lets in.
    int unanswered = 0;
    // Probes only while a whole period remains: with 4 s the last one starts less than 250 ms
    // before offAt, so none straddles the switch.
    while (world.NowMs() + kProbeEveryMs < offAt) {
      const uint64_t next = world.NowMs() + kProbeEveryMs;
      if (ProbeOnce(probe, kProbeEveryMs).size() != 180) ++unanswered;
      // An early answer leaves the rest of the period to pass, keeping probes 250 ms apart.
      if (world.NowMs() < next) world.RunFor(uint32_t(next - world.NowMs()));
    }
    EXPECT_EQ(unanswered, 0);
    if (c.airSeconds > 0) {
      EXPECT_EQ(Ask(s, 4, 8120).code, 8121);
      // A new connection still logs in during the air time.
      Login(Connect());
    }

    EXPECT_TRUE(ClosedByController(s, 1000));
    // Off within 100 ms of the expected time.
    EXPECT_NEAR(double(world.NowMs()), double(offAt), 100.0);
    EXPECT_FALSE(controller->OnAir());
    uint64_t backAt = 0;
    while (backAt == 0 && world.NowMs() < offAt + 20000) {
      if (ProbeOnce(probe, kProbeEveryMs).size() == 180) backAt = world.NowMs();
    }
    if (c.neverReturn) {
      EXPECT_EQ(backAt, 0u);
      // With neverReturn, no probe is answered in the 20 s after going off.
      continue;
    }
    EXPECT_GE(backAt, offAt + 5000);
    EXPECT_LE(backAt, offAt + 5500);
    Login(Connect());
  }
}

TEST_F(ControllerSim, UpgradeScriptRunAgainWhileStillOnTheAirKeepsTheFirstReboot) {
  WriteHostFile(Partition("UPGRADE/upgrade.sh"), Bytes{'\n'});
  config.faults.airAfterScriptSeconds = 10;
  StartController();
  Socket s = Connect();
  Login(s);
  ASSERT_EQ(Ask(s, 3, 8376, kUpgradeLines.back()).code, 8377);
  const uint64_t firstRunAt = world.NowMs();
  // Six seconds in, while still on the air, the script runs a second time.
  world.RunFor(6000);
  ASSERT_EQ(Ask(s, 4, 8376, kUpgradeLines.back()).code, 8377);
  EXPECT_EQ(controller->UpgradeRuns(), 2);

  // Off at 10 s and back at 15 s from the first run, then on the air for good: the second run
  // neither puts the reboot off nor adds another.
  EXPECT_TRUE(ClosedByController(s, 5000));
  EXPECT_NEAR(double(world.NowMs()), double(firstRunAt + 10000), 100.0);
  // At 15.5 s from the first run the first reboot is over; a reboot timed from the second run
  // would go off at 16 s, which the 20 s of checks below cover.
  world.RunFor(5500);
  EXPECT_TRUE(controller->OnAir());
  for (int i = 0; i < 20; ++i) {
    world.RunFor(1000);
    ASSERT_TRUE(controller->OnAir()) << "at " << world.NowMs() - firstRunAt << " ms";
  }
}

// --- dry commands and commands.log ----------------------------------------------------------------

TEST_F(ControllerSim, DryControllerAnswersEveryUpgradeLineAndKeepsThePartitionAsItWas) {
  const Bytes image = Content(5000);
  const Bytes script = {'e', 'x', 'i', 't', '\n'};
  const struct {
    bool dry;
    int32_t imageSize;
    int32_t imageSum;
  } cases[] = {
      {true, 5000, int32_t(ByteSum(image))},
      {false, -1, 0},  // rm -Rf took the folder, the script with it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dry ? "dry" : "run");
    Reset();
    config.dryCommands = c.dry;
    WriteHostFile(Partition("UPGRADE/rootfs.img"), image);
    WriteHostFile(Partition("UPGRADE/upgrade.sh"), script);
    StartController();
    Socket s = Connect();
    Login(s);

    int16_t id = 10;
    // All seven lines, the rm -Rf and the script line included.
    for (const std::string& line : kUpgradeLines) {
      Reply answer = Ask(s, ++id, 8376, line);
      EXPECT_EQ(answer.id, id) << line;
      EXPECT_EQ(answer.code, 8377) << line;
      EXPECT_TRUE(answer.payload.empty()) << line;
    }
    Reply compared = Ask(s, 30, 14030, "BSP/UPGRADE\\rootfs.img");
    EXPECT_EQ(compared.code, 14031);
    EXPECT_EQ(compared.payload, Ints({c.imageSize, c.imageSum}));

    // Neither script line took the controller off the air: the same connection is still served.
    world.RunFor((config.rebootSeconds + 1) * 1000);
    EXPECT_TRUE(controller->OnAir());
    EXPECT_EQ(controller->UpgradeRuns(), 0);
    EXPECT_EQ(Ask(s, 31, 8120).code, 8121);
    EXPECT_EQ(fs::exists(Partition("UPGRADE/upgrade.sh")), c.dry);
  }
}

TEST_F(ControllerSim, DryUpgradeScriptLineLeavesTheControllerOnTheAirWhereARealOneRebootsIt) {
  for (bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "dry" : "run");
    Reset();
    config.dryCommands = dry;
    WriteHostFile(Partition("UPGRADE/upgrade.sh"), Bytes{'\n'});
    StartController();
    Socket s = Connect();
    Login(s);
    EXPECT_EQ(Ask(s, 3, 8376, kUpgradeLines.back()).code, 8377);
    world.RunFor(1000);
    EXPECT_EQ(controller->OnAir(), dry);
    EXPECT_EQ(controller->UpgradeRuns(), dry ? 0 : 1);
    // A real run closes the one connection on going off the air; a dry one keeps it open.
    EXPECT_EQ(controller->ConnectionCount(), dry ? 1u : 0u);
  }
}

TEST_F(ControllerSim, CommandsLogGainsEveryLineAsReceivedInOrderWhetherRunOrNot) {
  std::vector<std::string> lines = kUpgradeLines;
  // Inserted after the mount line: a line the model does not know, one with odd spacing and an
  // empty one, each to be logged verbatim.
  lines.insert(lines.begin() + 3, {"reboot -f", "  mkdir   /MIRU/odd spacing  ", ""});
  for (bool dry : {false, true}) {
    SCOPED_TRACE(dry ? "dry" : "run");
    Reset();
    config.dryCommands = dry;
    // commands.log is appended to, not replaced, so the earlier line stays first.
    WriteHostFile(root / "commands.log", Bytes{'e', 'a', 'r', 'l', 'i', 'e', 'r', '\n'});
    StartController();
    Socket s = Connect();
    Login(s);
    int16_t id = 100;
    // Each answer's id must match, so no line went unanswered.
    for (const std::string& line : lines) EXPECT_EQ(Ask(s, ++id, 8376, line).id, id);

    std::string expected = "earlier\n";
    for (const std::string& line : lines) expected += line + "\n";
    const Bytes logged = ReadHostFile(root / "commands.log");
    EXPECT_EQ(std::string(logged.begin(), logged.end()), expected);
  }
}

// --- messages to all sinks -----------------------------------------------------------------------

TEST_F(ControllerSim, MessageToAllSinksArrivesEveryFiveSeconds) {
  StartController();
  Socket s = Connect();
  uint64_t connectedAt = world.NowMs();
  Login(s);
  for (int32_t n = 1; n <= 3; ++n) {
    Bytes wire;
    // Twelve bytes: the 8-byte header and one int32, read within 6 s.
    ASSERT_TRUE(ReadExactly(s, 12, &wire, 6000));
    // Id 0x7FFF, code 100, length 4, and a counter n that starts at 1.
    EXPECT_EQ(wire, (Bytes{0xFF, 0x7F, 100, 0, 4, 0, 0, 0, uint8_t(n), 0, 0, 0}));
    // Times are counted from the connection, not from the login: exactly 5000, 10000 and 15000 ms.
    EXPECT_EQ(world.NowMs() - connectedAt, uint64_t(5000 * n));
  }
}

TEST_F(ControllerSim, SilentControllerSendsNothingUnrequestedButStillAnswers) {
  constexpr uint32_t kWatchMs = 30000;
  for (bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent" : "default");
    Reset();
    config.faults.silent = silent;
    StartController();
    Socket s = Connect();
    uint64_t connectedAt = world.NowMs();
    Login(s);

    std::vector<uint64_t> arrivals;
    Reply frame;
    uint64_t until = connectedAt + kWatchMs;
    while (world.NowMs() < until && NextMessage(s, &frame, uint32_t(until - world.NowMs()), true)) {
      EXPECT_EQ(frame.id, 0x7FFF);
      EXPECT_EQ(frame.code, 100);
      EXPECT_EQ(frame.payload, Ints({int32_t(arrivals.size() + 1)}));
      arrivals.push_back(world.NowMs() - connectedAt);
    }
    std::vector<uint64_t> expected;
    if (!silent) {
      // Six messages, at 5, 10 and so on up to 30 s, for the default controller; none when silent.
      for (uint64_t at = 5000; at <= kWatchMs; at += 5000) expected.push_back(at);
    }
    EXPECT_EQ(arrivals, expected);
    // The silent controller still answers a request.
    Reply answer = Ask(s, 40, 8120);
    EXPECT_EQ(answer.id, 40);
    EXPECT_EQ(answer.code, 8121);
  }
}

TEST_F(ControllerSim, ClientStreamingALargeFileToASilentControllerHearsNothingUntilItAsks) {
  // Eight seconds of stream behind the client's link: longer than the period of the unrequested
  // message, which the default controller sends meanwhile.
  constexpr uint32_t kLinkBytesPerMs = 1250;
  constexpr size_t kFileBytes = 10000000;
  constexpr size_t kChunkBytes = 100000;
  const Bytes file = Content(kFileBytes);
  const std::string remote = "BSP\\big.img";
  // 10000000 bytes at 1250 bytes per ms take 8000 ms, beyond the 5 s period; the check below
  // allows 7000 ms or more.
  world.SetLinkRate(clientHost, kLinkBytesPerMs);
  for (bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent" : "default");
    Reset();
    config.faults.silent = silent;
    StartController();
    Socket s = Connect();
    Login(s);
    ASSERT_EQ(Ask(s, 5, 14032, remote, int32_t(kFileBytes), int32_t(kFileBytes)).code, 14033);

    uint64_t startMs = world.NowMs();
    for (size_t at = 0; at < kFileBytes; at += kChunkBytes) {
      // A hundred chunks of 100000 bytes each.
      const Bytes chunk(file.begin() + long(at), file.begin() + long(at + kChunkBytes));
      SendBytes(s, Message(0, 14000, int32_t(kChunkBytes), chunk).Bytes());
    }
    EXPECT_GE(world.NowMs() - startMs, 7000u);

    SendBytes(s, Message(6, 14030, remote).Bytes());
    Reply first;
    // Reads the next message of any id after the compare request.
    ASSERT_TRUE(NextMessage(s, &first, 30000, true));
    if (silent) {
      EXPECT_EQ(first.id, 6);
      EXPECT_EQ(first.code, 14031);
      EXPECT_EQ(first.payload, Ints({int32_t(kFileBytes), int32_t(ByteSum(file))}));
    } else {
      // The default controller's unrequested message was queued ahead of the answer.
      EXPECT_EQ(first.id, 0x7FFF);
    }
  }
}

// --- framing ------------------------------------------------------------------------------------

TEST_F(ControllerSim, RequestsCutAnywhereOrSentTogetherAreAllAnswered) {
  StartController();
  Socket s = Connect();
  Login(s);
  // Two requests in one send, then a third sent one byte at a time; each must be answered, in
  // order.
  Bytes two = Message(31, 8120).Bytes();
  Bytes more = Message(32, 14030, "BSP\\none").Bytes();
  two.insert(two.end(), more.begin(), more.end());
  SendBytes(s, two);
  for (uint8_t b : Message(33, 8120).Bytes()) SendBytes(s, Bytes{b});
  for (int16_t id : {31, 32, 33}) {
    Reply reply;
    ASSERT_TRUE(NextMessage(s, &reply));
    EXPECT_EQ(reply.id, id);
  }
}

TEST_F(ControllerSim, ConnectionsWithoutPrimerOrWithABrokenLengthAreClosed) {
  StartController();
  Socket noPrimer = Track(OpenTcp());
  ASSERT_EQ(platform::Connect(noPrimer, Endpoint{kControllerAddress, kServicePort}), 0);
  // A request with no primer before it gets the connection closed.
  SendBytes(noPrimer, Message(1, 14).Bytes());
  EXPECT_TRUE(ClosedByController(noPrimer));

  // A negative length and 999993 both count as broken lengths.
  for (int32_t length : {-1, 999993}) {
    Socket s = Connect();
    Bytes header = Message(1, 14).Bytes();
    for (int i = 0; i < 4; ++i) header[4 + i] = uint8_t(uint32_t(length) >> (8 * i));
    SendBytes(s, header);
    EXPECT_TRUE(ClosedByController(s)) << length;
  }
  // None of the three connections is left.
  EXPECT_EQ(controller->ConnectionCount(), 0u);
}

// --- faults -------------------------------------------------------------------------------------

TEST_F(ControllerSim, IgnoredCodeIsNeverAnswered) {
  // Requests with code 8120 are read but never answered.
  config.faults.ignoredCodes = {8120};
  StartController();
  Socket s = Connect();
  Login(s);
  SendBytes(s, Message(5, 8120).Bytes());
  Reply reply;
  EXPECT_FALSE(NextMessage(s, &reply, 60000));
  // Requests with other codes on the same connection are still answered.
  EXPECT_EQ(Ask(s, 6, 14).code, 15);
}

TEST_F(ControllerSim, DropAfterChunkBytesClosesTheConnectionMidTransfer) {
  // Closes after 150000 chunk bytes, partway through the second 100000-byte chunk.
  config.faults.dropAfterChunkBytes = 150000;
  StartController();
  Socket s = Connect();
  Login(s);
  Bytes content(250000, 0x5A);
  EXPECT_EQ(Ask(s, 3, 14032, "BSP\\big.bin", 250000, 250000).code, 14033);
  for (size_t at = 0; at < 200000; at += 100000) {
    SendBytes(s, Message(0, 14000, 100000, Bytes(content.begin(), content.begin() + 100000)).Bytes());
  }
  EXPECT_TRUE(ClosedByController(s));
  // The bytes before the drop are kept: 150000 of the 200000 sent, on the partition.
  EXPECT_EQ(fs::file_size(Partition("big.bin")), 150000u);
}

TEST_F(ControllerSim, BrokenLengthFaultReplacesTheAnswerWithABrokenHeader) {
  for (int32_t length : {-1, 1000000}) {
    // Only the answer to code 8120 is broken; StartController restarts the controller for each
    // length.
    config.faults.brokenLengthOn = 8120;
    config.faults.brokenLength = length;
    StartController();
    Socket s = Connect();
    Login(s);
    SendBytes(s, Message(5, 8120).Bytes());
    Bytes header;
    ASSERT_TRUE(ReadExactly(s, 8, &header, 1000));
    Bytes expected = {5, 0, 0xB9, 0x1F};  // id 5, code 8121
    for (int i = 0; i < 4; ++i) expected.push_back(uint8_t(uint32_t(length) >> (8 * i)));
    EXPECT_EQ(header, expected);
  }
}

TEST_F(ControllerSim, AnswerDelayHoldsEveryAnswer) {
  config.faults.answerDelayMs = 2500;
  StartController();
  Socket s = Connect();
  uint64_t askedAt = world.NowMs();
  EXPECT_EQ(Ask(s, 1, 14).code, 15);
  // Exactly the configured delay, in virtual time.
  EXPECT_EQ(world.NowMs() - askedAt, 2500u);
}

TEST_F(ControllerSim, StallFaultStopsReadingAfterItsBytes) {
  // Reads the primer and 8 bytes more, exactly the header of the first request, which has no
  // payload, then stops.
  config.faults.stallAfterBytes = int64_t(kPrimer.size() + 8);
  StartController();
  Socket s = Connect();
  EXPECT_EQ(Ask(s, 1, 14).code, 15);
  SendBytes(s, Message(2, 14).Bytes());
  Reply reply;
  // The second request is never read, so no answer comes within 30 s.
  EXPECT_FALSE(NextMessage(s, &reply, 30000));
}

TEST_F(ControllerSim, FloodFaultSendsItsRateOfMessagesToAllSinks) {
  config.faults.floodPerSecond = 200;
  StartController();
  Socket s = Connect();
  int count = 0;
  Reply reply;
  // A 1050 ms window, a little over one second of flood.
  uint64_t until = world.NowMs() + 1050;
  while (world.NowMs() < until && NextMessage(s, &reply, uint32_t(until - world.NowMs()), true)) {
    EXPECT_EQ(reply.id, 0x7FFF);
    ++count;
  }
  // Exactly 200 messages arrive, all to all sinks.
  EXPECT_EQ(count, 200);
}

}  // namespace
