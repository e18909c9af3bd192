// Discovery in the main dialog, on a simulated LAN of controllers: the dialog's timer is called
// here by hand, one second of the LAN at a time, so that each tick's effect can be looked at.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "discovery/device_record.h"
#include "discovery/device_types.h"
#include "app/main_dialog.h"
#include "app/main_dialog_template.h"
#include "platform/adapters.h"
#include "platform/virtual_lan/world.h"
#include "platform/socket.h"
#include "tests/support/fake_controllers.h"
#include "tests/scenario/discovery_scene.h"
#include "tests/support/test_world.h"

namespace {

using platform::MakeAddress;
using testing_support::AnswerBytes;
using testing_support::Controller;
using testing_support::DiscoveryAnswer;
using testing_support::FakeController;
using testing_support::Lines;

// The PC's own address. Every controller below sits on 192.168.1.x, and the tests read a
// controller's last octet as address >> 24, so MakeAddress leaves the fourth octet in the top
// byte.
constexpr uint32_t kPcAddress = MakeAddress(192, 168, 1, 10);

class Discovery : public testing_support::DiscoveryScene {
 protected:
  // Pins the PC address and lets a subclass choose where the tick counter starts, as
  // DiscoveryAcrossTheWrap does.
  explicit Discovery(uint32_t startTick = 0) : DiscoveryScene(kPcAddress, startTick) {}
};

TEST_F(Discovery, ControllersAreListedOnTheTickAfterTheirFirstAnswerSortedIgnoringCase) {
  controllers.Add(Controller(22, 8, 10, "0050c2000b02"));
  controllers.Add(Controller(124, 8, 32, "0050C2000D04"));
  controllers.Add(Controller(21, 1, 2, "0050C2000A01"));
  controllers.Add(Controller(23, 9, 16, "0050C2000C03"));
  Open();
  Tick();  // the first probe round; the answers come straight back
  // The probe went out in this tick's OnTimer, after the LAN had already run, so no answer has
  // been read yet.
  EXPECT_EQ(Shown(), Lines{});
  Tick();
  EXPECT_EQ(Shown(), (Lines{"00:50:C2:00:0A:01\t   192.168.1.21\tPD2",
                            "00:50:c2:00:0b:02\t   192.168.1.22\tPD10",
                            "00:50:C2:00:0C:03\t   192.168.1.23\tR5 (Extender)",
                            "00:50:C2:00:0D:04\t  192.168.1.124\tVardo ZRT"}));
  // Index 1 in sorted order is the 0b02 controller. Its record keeps the MAC as it was answered:
  // lower case and without colons.
  const DeviceRecord* record = RecordAt(1);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->macText, "0050c2000b02");
  EXPECT_EQ(record->address, MakeAddress(192, 168, 1, 22));
  EXPECT_EQ(record->port, 5000);
  EXPECT_EQ(record->type, 8);
  EXPECT_EQ(record->subtype, 10);
  // Five more rounds of answers refresh the four existing lines rather than adding duplicates.
  Ticks(5);
  EXPECT_EQ(Shown().size(), 4u) << "answering controllers stay, once each";
}

TEST_F(Discovery, OneProbeRoundGoesOutPerTick) {
  FakeController& c = controllers.Add(Controller(21, 1, 2, "0050C2000A01"));
  Open();
  Ticks(3);
  // The last round's probe was sent by the last OnTimer, and it needs a millisecond of LAN time to
  // reach the controller before probesSeen counts it.
  world.RunFor(1);
  EXPECT_EQ(c.probesSeen, 3);
  dialog->OnTimer(kDiscoveryTimerId);  // 1 ms after the last round: none due
  // Lets any probe from the extra timer call arrive, so the unchanged count proves that none was
  // sent.
  world.RunFor(1);
  EXPECT_EQ(c.probesSeen, 3);
}

TEST_F(Discovery, HiddenSubtypesAreNeverListedInEitherView) {
  // Each hidden subtype gets address .30+subtype and a 12-character MAC such as "0050C2000014".
  // Subtype 5 is the only one under type 6 that the list shows.
  for (int subtype : {4, 6, 8, 12, 20, 22, 24, 28}) {
    controllers.Add(Controller(uint8_t(30 + subtype), 6, subtype, ("0050C20000" + std::to_string(subtype + 10)).c_str()));
  }
  controllers.Add(Controller(20, 6, 5, "0050C2000005"));
  Open();
  Ticks(2);
  EXPECT_EQ(Shown(), Lines{"00:50:C2:00:00:05\t   192.168.1.20\tUnknown"});
  // After these two key presses the dialog reports the diagnostic view, as the assertion below
  // checks.
  dialog->PreTranslateMessage(ui::Message{ui::MessageKind::KeyDown, dialog.get(), 0, kDiagnosticOnKey});
  dialog->PreTranslateMessage(ui::Message{ui::MessageKind::KeyDown, dialog.get(), 0, kDiagnosticOnKey});
  ASSERT_EQ(dialog->IsDiagnosticView(), 1);
  // Two rounds refill the list in the diagnostic format, which prefixes the type and subtype in
  // hex and still leaves out every hidden subtype.
  Ticks(2);
  EXPECT_EQ(Shown(), Lines{"Type: 0x06 SubType: 0x05\t00:50:C2:00:00:05\t   192.168.1.20\tUnknown"});
}

TEST_F(Discovery, EachFilterEntryListsWhatItsRowSelectsAndAChangeEmptiesTheListUntilTheNextAnswers) {
  controllers.Add(Controller(21, 1, 2, "0050C2000A01"));    // PD2
  controllers.Add(Controller(22, 8, 18, "0050C2000B02"));   // PD2 (Extender)
  controllers.Add(Controller(23, 9, 2, "0050C2000C03"));    // R5 with a PD2 subtype
  controllers.Add(Controller(24, 9, 16, "0050C2000D04"));   // R5 (Extender)
  controllers.Add(Controller(25, 1, 10, "0050C2000E05"));   // PD10
  controllers.Add(Controller(26, 8, 26, "0050C2000F06"));   // PD10 (Extender)
  controllers.Add(Controller(27, 8, 32, "0050C2001007"));   // Vardo ZRT
  controllers.Add(Controller(28, 1, 48, "0050C2001108"));   // Vardo ZRT (Extender)
  controllers.Add(Controller(29, 8, 64, "0050C2001209"));   // Sonmark ZRT
  controllers.Add(Controller(30, 1, 80, "0050C200130A"));   // Sonmark ZRT (Extender)
  controllers.Add(Controller(31, 100, 1, "0050C200140B"));  // the local machine
  // A filter entry's index, and the last octets that one tick after selecting it shows, in sorted
  // order. Entry 4 also takes the type-9 controller whose subtype is 2, and entry 0 takes
  // everything, including type 100.
  struct Row {
    int index;
    std::vector<int> listed;  // last octets, in list order
  };
  const std::vector<Row> rows = {
      {1, {23, 24}}, {2, {27, 28}}, {3, {25, 26}}, {4, {21, 22, 23}}, {5, {29, 30}},
      {0, {21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}},
  };
  Open();
  Ticks(2);
  // No filter has been selected yet.
  ASSERT_EQ(Shown().size(), 11u) << "nothing selected filters nothing";
  for (const Row& row : rows) {
    SCOPED_TRACE(kFilterEntries[row.index]);
    SelectFilter(row.index);
    EXPECT_EQ(Shown(), Lines{}) << "a filter change empties the list at once";
    // One tick is enough: the answers to the previous round's probe arrive during this RunFor and
    // are read by the timer, under the new filter.
    Tick();
    std::vector<int> listed;
    // Takes each row's last octet from its record rather than parsing the text.
    for (int i = 0; i < dialog->DeviceList().GetCount(); ++i) listed.push_back(RecordAt(i)->address >> 24);
    EXPECT_EQ(listed, row.listed);
  }
}

// Both controllers are heard by the timer at 2000 ms. The silent one is still listed at 3000 and
// 4000, because 4000 − 2000 = 2000 is not more than 2000. At 4001 the gap is 2001, so it goes.
TEST_F(Discovery, ASilentControllerGoesOnTheFirstTickMoreThan2000MsAfterItWasLastHeard) {
  FakeController& quiet = controllers.Add(Controller(21, 1, 2, "0050C2000A01"));
  controllers.Add(Controller(22, 1, 10, "0050C2000B02"));
  Open();
  Ticks(2);  // both heard at 2000
  quiet.silent = true;
  Ticks(2);
  EXPECT_EQ(Shown().size(), 2u) << "2000 ms is not more than 2000 ms";
  world.RunFor(1);
  dialog->OnTimer(kDiscoveryTimerId);
  EXPECT_EQ(Shown(), Lines{"00:50:C2:00:0B:02\t   192.168.1.22\tPD10"});
}

TEST_F(Discovery, SeveralSilentControllersGoOnePerTickInListOrder) {
  FakeController& a = controllers.Add(Controller(21, 1, 2, "0050C2000A01"));
  controllers.Add(Controller(22, 1, 10, "0050C2000B02"));
  FakeController& c = controllers.Add(Controller(23, 1, 2, "0050C2000C03"));
  FakeController& d = controllers.Add(Controller(24, 1, 2, "0050C2000D04"));
  Open();
  Ticks(2);
  a.silent = c.silent = d.silent = true;
  Ticks(2);
  EXPECT_EQ(Shown().size(), 4u);
  // At 5000 all three silent lines are 3000 ms stale, yet only .21, the first in list order, is
  // removed. Then .23 goes at 6000 and .24 at 7000, one per tick.
  Tick();
  EXPECT_EQ(Shown(), (Lines{"00:50:C2:00:0B:02\t   192.168.1.22\tPD10", "00:50:C2:00:0C:03\t   192.168.1.23\tPD2",
                            "00:50:C2:00:0D:04\t   192.168.1.24\tPD2"}));
  Tick();
  EXPECT_EQ(Shown(), (Lines{"00:50:C2:00:0B:02\t   192.168.1.22\tPD10", "00:50:C2:00:0D:04\t   192.168.1.24\tPD2"}));
  Tick();
  EXPECT_EQ(Shown(), Lines{"00:50:C2:00:0B:02\t   192.168.1.22\tPD10"});
}

// The counter wraps between the last answer and the expiry.
class DiscoveryAcrossTheWrap : public Discovery {
 protected:
  // Starting 2500 ms before the wrap, the last answer is heard at 0xFFFFFFFF − 500. The counter
  // wraps 501 ms later. At virtual 5000 the raw count is 2499, and the elapsed time taken modulo
  // 2^32 is 3000 ms, so the line expires. At 4000 the count is 1499 and the elapsed time is 2000
  // ms, so it stays.
  DiscoveryAcrossTheWrap() : Discovery(0xFFFFFFFFu - 2500) {}
};

TEST_F(DiscoveryAcrossTheWrap, ASilentControllerStillExpiresWhenTheTickCountWraps) {
  FakeController& quiet = controllers.Add(Controller(21, 1, 2, "0050C2000A01"));
  controllers.Add(Controller(22, 1, 10, "0050C2000B02"));
  Open();
  Ticks(2);
  quiet.silent = true;
  Ticks(2);
  EXPECT_EQ(Shown().size(), 2u);
  Tick();
  EXPECT_EQ(Shown(), Lines{"00:50:C2:00:0B:02\t   192.168.1.22\tPD10"});
  // Three more ticks past the wrap: the answering controller's fresh answers keep it listed.
  Ticks(3);
  EXPECT_EQ(Shown().size(), 1u) << "the answering controller is refreshed across the wrap";
}

// Answers under a known MAC but with another subtype or address do not refresh its line, so both
// lines age from 2000. At 5000 the .21 line expires, being first in order. At 6000 it returns as
// PD2 while the .22 line expires. At 7000 the moved controller returns at .99.
TEST_F(Discovery, AnotherSubtypeOrANewAddressUnderTheSameMacDoesNotRefreshTheLineWhichComesBackAsTheControllerNowIs) {
  FakeController& changesSubtype = controllers.Add(Controller(21, 1, 10, "0050C2000A01"));
  FakeController& moves = controllers.Add(Controller(22, 8, 2, "0050C2000B02"));
  Open();
  Ticks(2);  // heard at 2000
  changesSubtype.answer.subtype = 2;
  moves.answer.address = MakeAddress(192, 168, 1, 99);
  std::vector<Lines> seen;
  for (int i = 0; i < 4; ++i) {
    Tick();
    seen.push_back(Shown());
  }
  const Lines before = {"00:50:C2:00:0A:01\t   192.168.1.21\tPD10", "00:50:C2:00:0B:02\t   192.168.1.22\tPD2"};
  EXPECT_EQ(seen[0], before);
  EXPECT_EQ(seen[1], before);
  EXPECT_EQ(seen[2], Lines{"00:50:C2:00:0B:02\t   192.168.1.22\tPD2"});
  EXPECT_EQ(seen[3], Lines{"00:50:C2:00:0A:01\t   192.168.1.21\tPD2"})
      << "the first line came back as it now is; the second expired in turn";
  Tick();
  EXPECT_EQ(Shown(), (Lines{"00:50:C2:00:0A:01\t   192.168.1.21\tPD2", "00:50:C2:00:0B:02\t   192.168.1.99\tPD2"}));
}

TEST_F(Discovery, DatagramsOfTheWrongLengthAreConsumedAndIgnored) {
  FakeController& odd = controllers.Add(Controller(21, 1, 2, "0050C2000A01"));
  controllers.Add(Controller(22, 1, 10, "0050C2000B02"));
  // Only an answer of exactly AnswerBytes' length is accepted. The three replies below are one
  // byte short, one byte long, and padded to 300 bytes.
  std::vector<uint8_t> answer = AnswerBytes(odd.answer);
  std::vector<uint8_t> short179(answer.begin(), answer.end() - 1);
  std::vector<uint8_t> long181 = answer;
  long181.push_back(0);
  std::vector<uint8_t> long300 = answer;
  long300.resize(300, 0x5A);
  // While replies is set, odd sends these datagrams in place of its answer, so it never gets a
  // line.
  odd.replies = std::vector<std::vector<uint8_t>>{short179, long181, long300};
  Open();
  Ticks(3);
  EXPECT_EQ(Shown(), Lines{"00:50:C2:00:0B:02\t   192.168.1.22\tPD10"});
  // An empty datagram ahead of the answer holds nothing up.
  odd.replies = std::vector<std::vector<uint8_t>>{{}, answer};
  // Two rounds: the empty datagram is read and dropped, and the full answer behind it in the same
  // round is still listed.
  Ticks(2);
  EXPECT_EQ(Shown(), (Lines{"00:50:C2:00:0A:01\t   192.168.1.21\tPD2", "00:50:C2:00:0B:02\t   192.168.1.22\tPD10"}));
}

TEST_F(Discovery, AMacTextThatRunsOnIsTheIdentityInFullWhileTheLineShowsItsFirstTwelveCharacters) {
  DiscoveryAnswer b = Controller(22, 1, 2, "0050C2000A01");
  // b and c share the first twelve MAC characters with the first controller. Their extra text
  // makes each one a separate identity.
  b.extra = "rev-b";
  DiscoveryAnswer c = Controller(23, 1, 2, "0050C2000A01");
  c.extra = "rev-c";
  controllers.Add(Controller(21, 1, 2, "0050C2000A01"));
  controllers.Add(b);
  controllers.Add(c);
  Open();
  Ticks(2);
  EXPECT_EQ(Shown(), (Lines{"00:50:C2:00:0A:01\t   192.168.1.21\tPD2", "00:50:C2:00:0A:01\t   192.168.1.22\tPD2",
                            "00:50:C2:00:0A:01\t   192.168.1.23\tPD2"}));
  EXPECT_EQ(RecordAt(0)->macText, "0050C2000A01");
  EXPECT_EQ(RecordAt(1)->macText, "0050C2000A01rev-b");
  EXPECT_EQ(RecordAt(2)->macText, "0050C2000A01rev-c");
  // Each identity is refreshed by its own answers, so four more rounds still leave three lines.
  Ticks(4);
  EXPECT_EQ(Shown().size(), 3u) << "each keeps its own line alive";
}

TEST_F(Discovery, TicksWhileAnUpgradeRunsReadNothingProbeNothingAndExpireNothing) {
  FakeController& a = controllers.Add(Controller(21, 1, 2, "0050C2000A01"));
  controllers.Add(Controller(22, 1, 10, "0050C2000B02"));
  Open();
  Ticks(2);
  // Lets the second tick's probe arrive, so probes is the count before the upgrade starts.
  world.RunFor(1);
  int probes = a.probesSeen;
  dialog->SetUpgradeRunning(1);
  FakeController& late = controllers.Add(Controller(23, 9, 0, "0050C2000C03"));
  // An answer sent unprompted to port 444 on the PC, which waits there while the upgrade runs.
  controllers.Send(late, AnswerBytes(late.answer), platform::Endpoint{kPcAddress, 444});
  // Five seconds without reading would expire both lines after 2000 ms in normal running. The
  // lines staying shows that no expiry ran.
  Ticks(5);
  world.RunFor(1);
  EXPECT_EQ(a.probesSeen, probes);
  EXPECT_EQ(Shown(), (Lines{"00:50:C2:00:0A:01\t   192.168.1.21\tPD2", "00:50:C2:00:0B:02\t   192.168.1.22\tPD10"}));
  dialog->SetUpgradeRunning(0);
  // The first tick after the upgrade ends sends one probe and reads everything waiting, including
  // late's answer (type 9, subtype 0, shown as R5).
  Tick();
  world.RunFor(1);
  EXPECT_EQ(a.probesSeen, probes + 1);
  EXPECT_EQ(Shown(), (Lines{"00:50:C2:00:0A:01\t   192.168.1.21\tPD2", "00:50:C2:00:0B:02\t   192.168.1.22\tPD10",
                            "00:50:C2:00:0C:03\t   192.168.1.23\tR5"}))
      << "the answers that waited meanwhile are read on the next tick";
}

// The adapters the PC reports, and the local addresses the dialog's discovery sockets should have,
// in order.
struct AdapterCase {
  const char* name;
  std::vector<platform::Adapter> adapters;
  std::vector<uint32_t> socketAddresses;
};

// Every adapter gets the same hardware bytes and one /24 address, so only the description and the
// address tell them apart.
platform::Adapter Adapter(const char* description, const char* address) {
  return platform::Adapter{description, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, {{address, "255.255.255.0"}}};
}

TEST_F(Discovery, OpensOneSocketOnTheFirstAdapterOfEachKind) {
  const std::vector<AdapterCase> cases = {
      {"an ASIX adapter and another",
       {Adapter("Ethernet adapter 1", "192.168.1.10"), Adapter("ASIX USB Ethernet adapter", "10.1.2.3")},
       {MakeAddress(192, 168, 1, 10), MakeAddress(10, 1, 2, 3)}},
      {"three of the other kind",
       {Adapter("Ethernet adapter 1", "192.168.1.10"), Adapter("Ethernet adapter 2", "192.168.2.10"),
        Adapter("Asix in other case", "192.168.3.10")},
       {MakeAddress(192, 168, 1, 10)}},
      {"an only address of 0.0.0.0", {Adapter("Ethernet adapter 1", "0.0.0.0")}, {0}},
  };
  for (const AdapterCase& c : cases) {
    SCOPED_TRACE(c.name);
    world.SetAdapters(pc, c.adapters);
    Open();
    std::vector<uint32_t> addresses;
    for (const auto& socket : dialog->DiscoverySockets()) {
      EXPECT_TRUE(socket->IsValid());
      addresses.push_back(socket->GetLocalAddress());
    }
    EXPECT_EQ(addresses, c.socketAddresses);
    // Destroys the dialog, and with it its sockets, before the next case changes the PC's
    // adapters.
    dialog.reset();
  }
}

// Two sockets each probe once per timer call, so two ticks give 4 probes. The answers arriving on
// both sockets still make a single line.
TEST_F(Discovery, TwoSocketsProbeTwiceButListEachControllerOnce) {
  world.SetAdapters(pc, {Adapter("Ethernet adapter 1", "192.168.1.10"),
                         Adapter("ASIX USB Ethernet adapter", "192.168.1.11")});
  FakeController& a = controllers.Add(Controller(21, 1, 2, "0050C2000A01"));
  Open();
  Ticks(2);
  world.RunFor(1);
  EXPECT_EQ(a.probesSeen, 4);
  EXPECT_EQ(Shown(), Lines{"00:50:C2:00:0A:01\t   192.168.1.21\tPD2"});
}

}  // namespace
