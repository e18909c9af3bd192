// The real bsplift-controller-sim process on loopback: it starts from its options, serves the
// message service over TCP and logs each request on stdout. Discovery stays off (--no-discovery):
// nothing here leaves the loopback interface. And a site of controllers in one process on a host of
// the namespace LAN (root only), answering one probe with an answer from each of them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "net/query.h"
#include "net/server.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "sim/wire.h"
#include "tests/support/built_programs.h"
#include "tests/support/file_bytes.h"
#include "tests/support/lan_suite.h"
#include "tests/support/namespace_lan.h"
#include "tests/support/processes.h"
#include "tests/support/sim_messages.h"

// Handed to posix_spawn in Launch so the simulator runs with this test's environment.
extern char** environ;

namespace {

using testing_support::kSimulator;

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

constexpr uint32_t kLoopback = platform::MakeAddress(127, 0, 0, 1);
// ConnectWithPrimer sends these bytes once, right after each connect and before the first request.
const std::string kPrimer = "CONNECTSERVERHOST\r\n\r\n";
// At 100 tries 50 ms apart, the wait for the simulator to start listening is bounded at about five
// seconds plus the connect attempts.
constexpr int kConnectTries = 100;
constexpr uint32_t kConnectRetryMs = 50;
// Limit for each wait in ReadExactly; an answer slower than this counts as none.
constexpr uint32_t kAnswerWaitMs = 5000;

using testing_support::IntAt;
using testing_support::LoginRequest;
using testing_support::Message;
using testing_support::ProofFor;

// A port on loopback that nobody held a moment ago.
uint16_t FreePort() {
  // Binding port 0 lets the system pick a free port, LocalEndpoint writes the picked port back
  // into local, and closing the socket leaves that port for the simulator to bind.
  platform::Socket s = platform::OpenTcp();
  platform::Endpoint local{kLoopback, 0};
  platform::Bind(s, local);
  platform::LocalEndpoint(s, &local);
  platform::Close(s);
  return local.port;
}

class ControllerSimProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named by process id, so separate test processes never share files.
    root = fs::temp_directory_path() / ("bsplift-sim-e2e-" + std::to_string(getpid()));
    fs::create_directories(root);
    logPath = root / "stdout.txt";
    port = FreePort();
  }

  void TearDown() override {
    if (socket != platform::kInvalidSocket) platform::Close(socket);
    testing_support::StopProcess(pid);
    // The output is printed before the folder is removed, because Output reads its file from under
    // root.
    if (HasFailure()) std::printf("simulator output:\n%s\n", Output().c_str());
    fs::remove_all(root);
  }

  // Starts the simulator with its stdout in logPath; the exit status when waitForExit.
  int Launch(std::vector<std::string> arguments, bool waitForExit = false) {
    // argv[0] is the simulator's path; argv holds pointers into the strings of arguments, which
    // must stay alive until posix_spawn has run.
    arguments.insert(arguments.begin(), kSimulator);
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (root / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // posix_spawn stores the child's id in the pid member, which TearDown later hands to
    // StopProcess.
    int spawned = posix_spawn(&pid, kSimulator.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      pid = -1;
      return -1;
    }
    // Without waiting, 0 means only that the process started, not that it listens;
    // ConnectWithPrimer's retries cover the start-up.
    if (!waitForExit) return 0;
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    // An end by signal gives -1, so a crash can never pass as the expected exit code 2.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Output(const char* name = "stdout.txt") const { return testing_support::ReadFileBytes(root / name); }

  // Connects once the simulator listens (bounded retries) and sends the primer.
  bool ConnectWithPrimer() {
    for (int i = 0; i < kConnectTries; ++i) {
      // Each try uses a new socket, and a failed one is closed before the pause.
      socket = platform::OpenTcp();
      if (platform::Connect(socket, platform::Endpoint{kLoopback, port}) == 0) {
        // Success needs the whole primer sent in one Send; the socket stays open in the member for
        // the requests that follow.
        return platform::Send(socket, kPrimer.data(), int(kPrimer.size())) == int(kPrimer.size());
      }
      platform::Close(socket);
      socket = platform::kInvalidSocket;
      platform::Sleep(kConnectRetryMs);
    }
    return false;
  }

  // Gives false on a timeout, an error or a closed peer (Recv of 0). Each read asks for at most
  // the bytes still missing, so nothing of a later message is consumed: for n 32 it asks for 32,
  // not 4096.
  bool ReadExactly(size_t n, Bytes* out) {
    out->clear();
    while (out->size() < n) {
      if (platform::WaitReadable(socket, kAnswerWaitMs) != 1) return false;
      uint8_t buffer[4096];
      int got = platform::Recv(socket, buffer, int(std::min(sizeof buffer, n - out->size())));
      if (got <= 0) return false;
      out->insert(out->end(), buffer, buffer + got);
    }
    return true;
  }

  // Sends a request and returns the answer's code (-1 when none came) with its payload.
  int Ask(const sim::WireWriter& message, Bytes* answer) {
    Bytes request = message.Bytes();
    if (platform::Send(socket, request.data(), int(request.size())) != int(request.size())) return -1;
    Bytes header;
    // The 8-byte header is read first; its offset 4 gives the payload length, and exactly that
    // many bytes follow.
    if (!ReadExactly(8, &header) || !ReadExactly(size_t(IntAt(header, 4)), answer)) return -1;
    // The answer's first two bytes, read little-endian, must match the request's first two.
    EXPECT_EQ(int16_t(header[0] | header[1] << 8), int16_t(request[0] | request[1] << 8));
    // Bytes 2 and 3 hold the answer code little-endian: 8121 arrives as 0xB9, 0x1F.
    return int16_t(header[2] | header[3] << 8);
  }

  // Challenge, proof under the empty pass phrase, login as kind 19; the login answer's code.
  int Login() {
    Bytes answer;
    std::string challenge;
    // Request code 14 must be answered with code 15, whose payload starts with the challenge
    // string.
    if (Ask(Message(1, 14), &answer) != 15 || !sim::WireReader(answer).String(&challenge)) return -1;
    return Ask(LoginRequest(2, 19, ProofFor(challenge)), &answer);
  }

  fs::path root;
  fs::path logPath;
  uint16_t port = 0;
  pid_t pid = -1;
  // Holds kInvalidSocket whenever no connection is open; TearDown closes it only otherwise.
  platform::Socket socket = platform::kInvalidSocket;
};

TEST_F(ControllerSimProcess, ServesLoginAndSystemInformationOverLoopback) {
  ASSERT_EQ(Launch({"--address", "127.0.0.1", "--port", std::to_string(port), "--no-discovery", "--root",
                    (root / "disk").string(), "--name", "E2E", "--type", "9", "--subtype", "4", "--mac",
                    "0050C2ABCDEF"}),
            0);
  ASSERT_TRUE(ConnectWithPrimer());

  // 28 is the login answer code these tests expect on success.
  ASSERT_EQ(Login(), 28);

  Bytes answer;
  ASSERT_EQ(Ask(Message(3, 8120), &answer), 8121);
  // The name "E2E" padded to 4, then type 9, four zeros and subtype 4, spelled out.
  EXPECT_EQ(answer, (Bytes{3, 0, 0, 0, 'E', '2', 'E', 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                           0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0}));

  // The simulator's stdout log numbers the requests it handles; this is the first one logged, with
  // its code and its answer's code.
  EXPECT_NE(Output().find("#1 request 8120 system information -> 8121\n"), std::string::npos);
}

TEST_F(ControllerSimProcess, TheClientSessionLogsInUnderTypeNineAndReadsSystemInformation) {
  ASSERT_EQ(Launch({"--address", "127.0.0.1", "--port", std::to_string(port), "--no-discovery", "--root",
                    (root / "disk").string(), "--type", "9", "--subtype", "16", "--accept-kinds", "19"}),
            0);
  ASSERT_TRUE(ConnectWithPrimer());  // it listens now
  // The raw connection only proves that the simulator listens; it is closed so the server object
  // makes its own connection.
  platform::Close(socket);
  socket = platform::kInvalidSocket;

  SetServer(std::make_unique<CVRServer>());
  GetServer()->SetTarget(1, "");
  // Under target 1 this simulator, accepting only kind 19, gives Connect 0; a new server object
  // then tries again under target 9.
  EXPECT_EQ(GetServer()->Connect(platform::Endpoint{kLoopback, port}), 0);
  SetServer(std::make_unique<CVRServer>());
  GetServer()->SetTarget(9, "");
  int typeNine = GetServer()->Connect(platform::Endpoint{kLoopback, port});
  ASSERT_EQ(typeNine, 1);

  CVRQuery query;
  CVRMSG request(0, kCodeSystemInfo, 0);
  CVRMSG* answer = nullptr;
  ASSERT_EQ(query.Ask(&answer, &request), 1);
  std::string name;
  EXPECT_EQ(answer->ReadString(name), 1);
  int32_t values[6] = {};
  // Six integers follow the name, as in the 32-byte layout of the first test; the first is the
  // type and the sixth the subtype.
  for (int32_t& v : values) EXPECT_EQ(answer->ReadInt(&v), 1);
  EXPECT_EQ(values[0], 9);
  EXPECT_EQ(values[5], 16);
  CloseServer();
}

TEST_F(ControllerSimProcess, UpgradeScriptClosesTheConnectionUntilTheRebootIsOver) {
  fs::create_directories(root / "disk" / "mmcblk0p4" / "UPGRADE");
  // The script lies under the simulator's disk root; request 8376 names the same file under its
  // /MIRU/BSP path.
  std::ofstream(root / "disk" / "mmcblk0p4" / "UPGRADE" / "upgrade.sh") << "exit 0\n";
  ASSERT_EQ(Launch({"--port", std::to_string(port), "--no-discovery", "--root", (root / "disk").string(),
                    "--reboot-seconds", "1"}),
            0);
  ASSERT_TRUE(ConnectWithPrimer());
  ASSERT_EQ(Login(), 28);

  Bytes answer;
  ASSERT_EQ(Ask(Message(3, 8376, "sh /MIRU/BSP/UPGRADE/upgrade.sh &"), &answer), 8377);
  EXPECT_FALSE(ReadExactly(1, &answer));  // closed, not timed out: ReadExactly waits 5 s at most
  platform::Close(socket);
  socket = platform::kInvalidSocket;

  // Connections made while it reboots are closed at once; afterwards a login works again.
  bool back = false;
  for (int i = 0; i < kConnectTries && !back; ++i) {
    platform::Sleep(kConnectRetryMs);
    // ConnectWithPrimer overwrites the socket member, so the previous try's connection is closed
    // here first.
    if (socket != platform::kInvalidSocket) platform::Close(socket);
    // While the reboot lasts the connection is closed at once and Login fails, so the loop keeps
    // trying for at most 100 rounds.
    back = ConnectWithPrimer() && Login() == 28;
  }
  EXPECT_TRUE(back);
  EXPECT_NE(Output().find("back on the air\n"), std::string::npos);
}

TEST_F(ControllerSimProcess, BadOptionsEndWithExitCodeTwoAndAMessage) {
  // Among the cases are a port above 65535, a six-digit MAC, a three-part address, an empty item
  // in the kinds list, a site size of 0 or 1001, --site together with --site-file, a missing site
  // file, and no --root.
  const std::vector<std::vector<std::string>> bad = {
      {"--bogus"},
      {"--root", root.string(), "--port", "70000"},
      {"--root", root.string(), "--mac", "0050C2"},
      {"--root", root.string(), "--address", "127.0.0"},
      {"--root", root.string(), "--accept-kinds", "3,,19"},
      {"--root", root.string(), "--busy-logins", "-1"},
      {"--root", root.string(), "--air-after-script", "86401"},
      {"--root", root.string(), "--change-after-receive", ""},
      {"--port", "7000"},
      {"--root", root.string(), "--site", "0"},
      {"--root", root.string(), "--site", "1001"},
      {"--root", root.string(), "--site", "2", "--site-file", (root / "site.json").string()},
      {"--root", root.string(), "--site-file", (root / "missing.json").string()},
  };
  for (const std::vector<std::string>& arguments : bad) {
    // Waiting reaps each run before the next one, and the truncated stderr file holds only this
    // run's message; the first option labels a failure.
    EXPECT_EQ(Launch(arguments, true), 2) << arguments[0];
    EXPECT_NE(Output("stderr.txt").find("bsplift-controller-sim: "), std::string::npos);
  }
}

// --- a site on the namespace LAN -------------------------------------------------------------

class ControllerSiteOnLan : public testing_support::LanSuite<ControllerSiteOnLan> {
 public:
  static constexpr char kLanName[] = "cs";
  // The simulator runs on host 2 and the probe on host 1.
  static constexpr int kLanHosts = 2;

 protected:
  void TearDown() override {
    // The simulator is stopped before LanSuite's teardown.
    testing_support::StopProcess(simulator);
    LanSuite::TearDown();
  }

  pid_t simulator = -1;
};

TEST_F(ControllerSiteOnLan, ASiteOfTwentyAnswersOneProbeOnceFromEachControllerWithItsOwnMacAndPort) {
  constexpr int kSiteSize = 20;
  // Twenty members run from ...F8 to ...10B; the ninth, with i of 8, gets 0050C2000100.
  constexpr unsigned long long kFirstMac = 0x0050C20000F8ull;  // the count carries past FF
  const testing_support::LanController first{2, "0050C20000F8", "SITE", 9, 2, 7100};
  simulator = StartSimulator(first, {"--site", std::to_string(kSiteSize)});
  ASSERT_GT(simulator, 0);

  std::vector<std::string> expected;
  std::vector<std::string> macs;
  for (int i = 0; i < kSiteSize; ++i) {
    char mac[13];
    // %012llX gives twelve upper-case hex digits, the same form as the --mac option takes.
    std::snprintf(mac, sizeof mac, "%012llX", kFirstMac + unsigned(i));
    macs.push_back(mac);
    expected.push_back("answer 180 from " + testing_support::LanAddress(2) + " mac " + mac + " port " +
                       std::to_string(first.port + i));
  }
  // The members start in order: once the last one listens, every one does.
  ASSERT_TRUE(testing_support::AwaitText(SimulatorLogPath(first), macs.back() + "\tcontroller SITE-20",
                                         kSimulatorStartSeconds));

  std::istringstream out(testing_support::ShellOutput(OnHost(1, testing_support::kProbe + " probe-answers 1000")));
  std::vector<std::string> answers;
  bool sent = false;
  for (std::string line; std::getline(out, line);) {
    // rfind from position 0 tests only for the prefix "answer ".
    if (line.rfind("answer ", 0) == 0) answers.push_back(line);
    sent = sent || line == "sent 8";
  }
  EXPECT_TRUE(sent);
  // Answers arrive in any order; once both sides are sorted, equality also catches a missing
  // member and a member that answered twice.
  std::sort(answers.begin(), answers.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(answers, expected);

  // Each member logged its own answer, under its own MAC.
  const std::string log = testing_support::ReadFileBytes(SimulatorLogPath(first));
  for (const std::string& mac : macs) {
    const std::string line = mac + "\tprobe from " + testing_support::LanAddress(1) + ":";
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // Each member keeps its own disk folder, named by its MAC, under the first controller's disk.
    EXPECT_TRUE(std::filesystem::is_directory(SimulatorDisk(first) / mac / "mmcblk0p4")) << mac;
  }
}

}  // namespace
