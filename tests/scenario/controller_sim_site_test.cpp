// A site of simulated controllers on one host of a simulated LAN (sim::Site): one probe gets one
// answer from each member that answers discovery, byte for byte the answer it gives alone; a member
// that reboots after its upgrade script is silent while the others answer and stay connected; and
// each member serves its own login, shell lines and files on its own port, into its own sandbox.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/address_text.h"
#include "platform/socket.h"
#include "sim/controller.h"
#include "sim/site.h"
#include "sim/site_config.h"
#include "sim/world_reactor.h"
#include "tests/support/file_bytes.h"
#include "tests/support/sim_messages.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_world.h"

namespace {

using namespace platform;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Every member of a site shares kSiteAddress, the one site host's address; the tests tell members
// apart by port, from kFirstPort up, and by MAC.
constexpr uint32_t kClientAddress = MakeAddress(10, 0, 0, 2);
constexpr uint32_t kSiteAddress = MakeAddress(10, 0, 0, 20);
constexpr uint16_t kFirstPort = 7000;
constexpr uint64_t kSeed = 20240612;
// The template gives every member this reboot time; the rebooting test waits it out, plus 100 ms,
// before probing again.
constexpr uint32_t kRebootSeconds = 5;
// ProbeOnce listens this long in all, since a site answers one probe with one datagram per member
// that does discovery.
constexpr uint32_t kListenMs = 2000;
// Sent first on every connection, before any request; Connect does it for each socket it opens.
const std::string kPrimer = "CONNECTSERVERHOST\r\n\r\n";
const Bytes kProbe = {0x47, 0x48, 0, 0, 0, 0, 0, 0};
const std::string kUpgradeScriptLine = "sh /MIRU/BSP/UPGRADE/upgrade.sh &";

using testing_support::IntAt;
using testing_support::LoginRequest;
using testing_support::Message;
using testing_support::ProofFor;
using testing_support::ReadFileBytes;
using testing_support::ReadHostFile;
using testing_support::WriteHostFile;

// The MAC in a discovery answer (12 characters at offset 40).
std::string MacOf(const Bytes& answer) {
  // An answer shorter than 52 bytes has no whole MAC field and gives an empty string, which sorts
  // first in MacsAnswering.
  return answer.size() < 52 ? "" : std::string(answer.begin() + 40, answer.begin() + 52);
}

class ControllerSimSite : public ::testing::Test {
 protected:
  ControllerSimSite() : world(0, kSeed), root(testing_support::MakeTempFolder("bsplift-sim-site")) {
    clientHost = world.AddHost("pc", kClientAddress);
    siteHost = world.AddHost("site", kSiteAddress);
    reactor = std::make_unique<sim::WorldReactor>(world, siteHost);
  }

  // Sockets are closed first, then the site and its reactor are reset in that order, and the
  // sandboxes under root are removed last, once no member is left to write into them.
  ~ControllerSimSite() override {
    for (Socket s : opened) Close(s);
    site.reset();
    reactor.reset();
    fs::remove_all(root);
  }

  // Printed only on failure; each line still carries the name of the member or site that logged
  // it.
  void TearDown() override {
    if (HasFailure()) {
      std::printf("site log:\n");
      for (const std::string& line : log) std::printf("  %s\n", line.c_str());
    }
  }

  // The template of every site here: a type 9 on the site's host, its sandboxes below root.
  sim::ControllerConfig Template() const {
    sim::ControllerConfig config;
    config.address = kSiteAddress;
    // The service test expects member i on kFirstPort + i and named LOBBY-(i+1), both derived from
    // these two fields by NumberedSite.
    config.port = kFirstPort;
    config.mac = "0050C2ABCDFE";
    config.name = "LOBBY";
    config.type = 9;
    config.subtype = 3;
    config.secondText = "BSP 2.1";
    config.rebootSeconds = kRebootSeconds;
    // The last test expects each member's sandbox at root/<its MAC>, and reads it back through
    // configs[i].root.
    config.root = root.string();
    return config;
  }

  // A failed NumberedSite records its error text in the test and returns whatever configs holds,
  // possibly empty.
  std::vector<sim::ControllerConfig> Numbered(int count) const {
    std::vector<sim::ControllerConfig> configs;
    std::string error;
    EXPECT_EQ(sim::NumberedSite(Template(), count, &configs, &error), 1) << error;
    return configs;
  }

  void StartSite(std::vector<sim::ControllerConfig> configs) {
    // All members log through this one callback; each line starts with the logger's name and a
    // tab, which LogLinesOf splits off.
    site = std::make_unique<sim::Site>(std::move(configs), [this](const std::string& line) { log.push_back(line); });
    // An ASSERT here returns from StartSite only, so a failed start is recorded but the calling
    // test goes on.
    ASSERT_EQ(site->Start(*reactor), 1);
  }

  // Every socket handed out is kept so the destructor can close it, however far a failing test
  // got.
  Socket Track(Socket s) {
    opened.push_back(s);
    return s;
  }

  // Broadcasts one probe from a fresh socket and gathers every answer that comes within kListenMs.
  std::vector<Bytes> ProbeOnce() {
    Socket s = Track(OpenUdp());
    // Port 0 lets the host pick a fresh source port, so no answer to an earlier probe is read as
    // one to this one.
    EXPECT_EQ(Bind(s, Endpoint{kAnyAddress, 0}), 0);
    EXPECT_EQ(SetBroadcast(s, true), 0);
    EXPECT_EQ(SendTo(s, kProbe.data(), int(kProbe.size()), Endpoint{kBroadcastAddress, 444}), 8);
    std::vector<Bytes> answers;
    const uint64_t until = world.NowMs() + kListenMs;
    // Each wait lasts only the time left until the deadline, so the loop ends kListenMs after the
    // send however many answers came.
    while (world.NowMs() < until && WaitReadable(s, uint32_t(until - world.NowMs())) == 1) {
      Bytes answer(256);
      Endpoint from;
      int got = RecvFrom(s, answer.data(), int(answer.size()), &from);
      // A failed receive leaves an empty answer rather than a negative size.
      answer.resize(size_t(std::max(got, 0)));
      // Every member answers from the site's one address and port 444, so members can be told
      // apart only by the answer's content, such as its MAC.
      EXPECT_EQ(from.address, kSiteAddress);
      EXPECT_EQ(from.port, 444);
      answers.push_back(answer);
    }
    return answers;
  }

  std::vector<std::string> MacsAnswering() {
    std::vector<std::string> macs;
    for (const Bytes& answer : ProbeOnce()) macs.push_back(MacOf(answer));
    // Sorted because the order in which members answer is not part of what is checked.
    std::sort(macs.begin(), macs.end());
    return macs;
  }

  // A connection to the message service on port with the primer sent.
  Socket Connect(uint16_t port) {
    Socket s = Track(OpenTcp());
    // The platform:: prefix is needed because this fixture's own Connect hides the library
    // function.
    EXPECT_EQ(platform::Connect(s, Endpoint{kSiteAddress, port}), 0);
    EXPECT_EQ(Send(s, kPrimer.data(), int(kPrimer.size())), int(kPrimer.size()));
    return s;
  }

  bool ReadExactly(Socket s, size_t n, Bytes* out) {
    out->clear();
    // Reads pieces no larger than what is still missing, so the next message's bytes stay in the
    // socket; each wait may last 30 s.
    while (out->size() < n) {
      if (WaitReadable(s, 30000) != 1) return false;
      uint8_t buffer[4096];
      int got = Recv(s, buffer, int(std::min(sizeof buffer, n - out->size())));
      if (got <= 0) return false;
      out->insert(out->end(), buffer, buffer + got);
    }
    return true;
  }

  // Sends the request; the code of its answer (messages to all sinks passed over), -1 when none
  // came, and the answer's payload in *payload.
  int Ask(Socket s, const sim::WireWriter& request, Bytes* payload = nullptr) {
    const Bytes bytes = request.Bytes();
    if (Send(s, bytes.data(), int(bytes.size())) != int(bytes.size())) return -1;
    for (;;) {
      Bytes header, body;
      // Header bytes 0-1 are the id and 2-3 the code, little-endian int16s; bytes 4-7 give the
      // payload length that is read next.
      if (!ReadExactly(s, 8, &header) || !ReadExactly(s, size_t(IntAt(header, 4)), &body)) return -1;
      // Id 0x7FFF marks an unrequested message to all sinks; it is read whole and skipped so its
      // bytes never pass for the answer.
      if (int16_t(header[0] | header[1] << 8) == 0x7FFF) continue;
      if (payload) *payload = body;
      return int16_t(header[2] | header[3] << 8);
    }
  }

  // Challenge and proof under passPhrase; the login answer's code.
  int Login(Socket s, const std::string& passPhrase = "") {
    Bytes challengeAnswer;
    std::string challenge;
    // Code 14 asks for a challenge and 15 brings it as a string; any other code, or a payload that
    // is not a string, gives -1 without trying to log in.
    if (Ask(s, Message(1, 14), &challengeAnswer) != 15 || !sim::WireReader(challengeAnswer).String(&challenge)) {
      return -1;
    }
    // Sent as kind 19 with the proof for this challenge and passPhrase; the tests expect 28 when
    // accepted and 29 when refused.
    return Ask(s, LoginRequest(2, 19, ProofFor(challenge, passPhrase)));
  }

  // True when the site closed the connection within a second (any data before is dropped).
  bool Closed(Socket s) {
    const uint64_t until = world.NowMs() + 1000;
    while (world.NowMs() < until && WaitReadable(s, uint32_t(until - world.NowMs())) == 1) {
      uint8_t buffer[4096];
      // A receive of zero or less means the site closed the connection.
      if (Recv(s, buffer, sizeof buffer) <= 0) return true;
    }
    return false;
  }

  std::vector<std::string> LogLinesOf(const std::string& who) const {
    std::vector<std::string> lines;
    for (const std::string& line : log) {
      // A prefix test: rfind at position 0 matches only lines that begin with who and a tab, and
      // that prefix is cut off.
      if (line.rfind(who + "\t", 0) == 0) lines.push_back(line.substr(who.size() + 1));
    }
    return lines;
  }

  testing_support::TestWorld world;
  fs::path root;
  virtual_lan::HostId clientHost;
  virtual_lan::HostId siteHost;
  std::unique_ptr<sim::WorldReactor> reactor;
  std::unique_ptr<sim::Site> site;
  std::vector<std::string> log;
  std::vector<Socket> opened;
};

TEST_F(ControllerSimSite, OneProbeGetsFromEachMemberOnceTheAnswerItGivesAlone) {
  std::vector<sim::ControllerConfig> configs = Numbered(5);
  // Each change makes one member's answer differ from the others', so the sorted vectors match
  // only when every member gives its own bytes.
  configs[1].type = 1;
  configs[1].subtype = 7;
  configs[1].secondText = "second member";
  // This member does not answer discovery, so five members give four answers.
  configs[2].discovery = false;
  // A broadcast answer goes to the probe's source port, which is the probing socket's own, so
  // ProbeOnce still hears it.
  configs[3].answerByBroadcast = true;
  // A long name, to show a site member passes it into its answer just as it does alone.
  configs[4].name = "A NAME OF 27 CHARACTERS....";

  // Each member alone, on the same host, answering the same probe.
  std::vector<Bytes> alone;
  for (const sim::ControllerConfig& config : configs) {
    // Each controller lives for one iteration only, so exactly one is on the host when its probe
    // goes out.
    sim::Controller controller(config);
    ASSERT_EQ(controller.Start(*reactor), 1);
    std::vector<Bytes> answers = ProbeOnce();
    ASSERT_EQ(answers.size(), config.discovery ? 1u : 0u) << config.mac;
    alone.insert(alone.end(), answers.begin(), answers.end());
  }
  ASSERT_EQ(alone.size(), 4u);

  StartSite(configs);
  std::vector<Bytes> together = ProbeOnce();

  // Sorted on both sides because the order of arrival among members is not fixed.
  std::sort(alone.begin(), alone.end());
  std::sort(together.begin(), together.end());
  EXPECT_EQ(together, alone);
  // Each member logs its own answer under its MAC; the one without discovery hears nothing.
  const std::string probedFrom = "probe from " + DottedQuad(kClientAddress) + ":";
  for (const sim::ControllerConfig& config : configs) {
    int answered = 0;
    // The probe's source port follows probedFrom and differs with each ProbeOnce, so only the
    // prefix is matched.
    for (const std::string& line : LogLinesOf(config.mac)) answered += line.rfind(probedFrom, 0) == 0;
    EXPECT_EQ(answered, config.discovery ? 1 : 0) << config.mac;
  }
  // In this scenario the site logs nothing under its own name.
  EXPECT_TRUE(LogLinesOf(sim::kSiteLogName).empty());
}

TEST_F(ControllerSimSite, AMemberRebootingAfterItsUpgradeScriptIsSilentWhileTheOthersAnswerAndServe) {
  std::vector<sim::ControllerConfig> configs = Numbered(3);
  const std::string rebooting = configs[1].mac;
  // Only member 1 gets the script, in its own sandbox; a file holding one newline is enough for it
  // to run.
  WriteHostFile(fs::path(configs[1].root) / "mmcblk0p4" / "UPGRADE" / "upgrade.sh", Bytes{'\n'});
  StartSite(configs);
  const std::vector<std::string> everyone = {configs[0].mac, configs[1].mac, configs[2].mac};
  ASSERT_EQ(MacsAnswering(), everyone);

  // Member 0's connection is logged in before the reboot, so the test can show it is still served
  // while member 1 is off.
  Socket neighbour = Connect(kFirstPort);
  ASSERT_EQ(Login(neighbour), 28);
  Socket s = Connect(kFirstPort + 1);
  ASSERT_EQ(Login(s), 28);
  // Sent on member 1's port, this runs member 1's script; the answer still arrives before the
  // connection is closed.
  ASSERT_EQ(Ask(s, Message(3, 8376, kUpgradeScriptLine)), 8377);
  EXPECT_TRUE(Closed(s));
  const uint64_t offAt = world.NowMs();
  EXPECT_FALSE(site->Member(1).OnAir());

  EXPECT_EQ(MacsAnswering(), (std::vector<std::string>{configs[0].mac, configs[2].mac}));
  EXPECT_EQ(Ask(neighbour, Message(4, 8120)), 8121);
  EXPECT_EQ(site->Member(0).UpgradeRuns() + site->Member(2).UpgradeRuns(), 0);

  // Waits out the reboot counted from the close, plus 100 ms: closed at t gives t + 5100 ms.
  world.RunFor(uint32_t(offAt + kRebootSeconds * 1000 - world.NowMs()) + 100);
  EXPECT_EQ(MacsAnswering(), everyone);
  // Exactly one run is counted for member 1 across the reboot and its return.
  EXPECT_EQ(site->Member(1).UpgradeRuns(), 1);
  const std::vector<std::string> lines = LogLinesOf(rebooting);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "back on the air"), lines.end());
}

TEST_F(ControllerSimSite, EachMemberServesItsOwnLoginShellLinesAndFilesOnItsOwnPortIntoItsOwnSandbox) {
  std::vector<sim::ControllerConfig> configs = Numbered(3);
  // Only member 1 has a pass phrase; the others accept the default proof.
  configs[1].passPhrase = "gatekeeper";
  StartSite(configs);

  for (size_t i = 0; i < configs.size(); ++i) {
    const sim::ControllerConfig& config = configs[i];
    SCOPED_TRACE(config.mac);
    Socket s = Connect(uint16_t(kFirstPort + i));
    // A refused login keeps the connection open, so the right login can follow on the same socket.
    if (!config.passPhrase.empty()) {
      EXPECT_EQ(Login(s), 29);  // the site's default proof is not this member's
    }
    ASSERT_EQ(Login(s, config.passPhrase), 28);

    Bytes information;
    ASSERT_EQ(Ask(s, Message(3, 8120), &information), 8121);
    std::string name;
    // The system information payload begins with the member's name as a string.
    EXPECT_EQ(sim::WireReader(information).String(&name), 1);
    EXPECT_EQ(name, "LOBBY-" + std::to_string(i + 1));

    // A folder named by index, so a line that reached the wrong member would leave that folder in
    // the wrong sandbox.
    const std::string folder = "mkdir /MIRU/BSP/UPGRADE" + std::to_string(i);
    EXPECT_EQ(Ask(s, Message(4, 8376, folder)), 8377);
    const Bytes content(100 + i, uint8_t('a' + i));
    // Member i's file lands on its own partition at UPGRADE<i>/part.bin, as checked below.
    const std::string remote = "BSP/UPGRADE" + std::to_string(i) + "\\part.bin";
    ASSERT_EQ(Ask(s, Message(5, 14032, remote, int32_t(content.size()), int32_t(content.size()))), 14033);
    // A chunk has id 0 and gets no answer, so it is sent without Ask; the compare that follows
    // shows it arrived.
    const Bytes chunk = Message(0, 14000, int32_t(content.size()), content).Bytes();
    ASSERT_EQ(Send(s, chunk.data(), int(chunk.size())), int(chunk.size()));
    Bytes compared;
    ASSERT_EQ(Ask(s, Message(6, 14030, remote), &compared), 14031);
    // The compare answer starts with the stored size.
    EXPECT_EQ(IntAt(compared, 0), int32_t(content.size()));
  }

  for (size_t i = 0; i < configs.size(); ++i) {
    const fs::path sandbox = root / configs[i].mac;
    SCOPED_TRACE(sandbox.string());
    EXPECT_EQ(configs[i].root, sandbox.string());
    const fs::path part = sandbox / "mmcblk0p4" / ("UPGRADE" + std::to_string(i)) / "part.bin";
    // Sizes 100, 101 and 102 of a, b and c make each member's file distinct from the others'.
    EXPECT_EQ(ReadHostFile(part), Bytes(100 + i, uint8_t('a' + i)));
    // commands.log holds only this member's one shell line, so each line was logged where it was
    // received.
    EXPECT_EQ(ReadFileBytes(sandbox / "commands.log"), "mkdir /MIRU/BSP/UPGRADE" + std::to_string(i) + "\n");
    for (size_t other = 0; other < configs.size(); ++other) {
      if (other != i) {
        // No other member's folder appears in this sandbox.
        EXPECT_FALSE(fs::exists(sandbox / "mmcblk0p4" / ("UPGRADE" + std::to_string(other))));
      }
    }
  }
}

}  // namespace
