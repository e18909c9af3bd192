// The fleet's queue with members played by the test: each member is a fake child process whose
// output the test writes (in pieces, cut anywhere) and whose end it decides, under a clock that
// moves only when the test moves it. What the parent makes of its members, without a process.
#include "fleet/fleet_run.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fleet/member_event.h"
#include "platform/process.h"
#include "tests/support/fake_clock.h"

namespace {

using fleet::ControllerRun;
using fleet::EventKind;
using fleet::MemberEvent;

// kFailed and kInterrupted go to FleetRun as its FleetCodes. The tests expect 1 for a member that
// ended without a result or could not be launched, and 130 for a controller skipped or stopped
// after Ctrl-C.
constexpr int kFailed = 1;
constexpr int kInterrupted = 130;

// What the test knows of one member and decides for it; it outlives the process object, which the
// fleet owns and drops when the member ends.
struct Member {
  // Each ReadOutput call hands out at most one chunk, so the test's Write calls decide exactly
  // where the parent's reads cut the member's output.
  std::deque<std::string> chunks;  // handed out one per read
  bool closed = false;             // the member closed its output (it ended)
  int exitCode = 0;
  int interrupts = 0;
  int kills = 0;
  // Set by FakeChild's constructor and cleared by its destructor, so Fleet::Pump can count the
  // live process objects against the parallel limit.
  bool alive = false;  // the process object exists

  void Write(const std::string& text) { chunks.push_back(text); }
  // Ending only marks the member as closed with a code. ReadOutput still hands out any chunks
  // already queued, and only after that does it report the end of output.
  void End(int code) {
    closed = true;
    exitCode = code;
  }
};

class FakeChild : public platform::ChildProcess {
 public:
  // Only a reference to the Member is kept, so the Member must outlive this object; Fleet keeps
  // Members in a map that FleetRun never touches.
  FakeChild(Member& member, uint32_t id) : member(member), id(id) { member.alive = true; }
  ~FakeChild() override { member.alive = false; }

  uint32_t Id() const override { return id; }
  // Appends one chunk to *out rather than replacing it. Returns 0 only on the call that leaves a
  // closed member with no chunks. Example: two chunks queued and then End gives 1 with the first
  // chunk and 0 with the second.
  int ReadOutput(std::string* out) override {
    if (!member.chunks.empty()) {
      *out += member.chunks.front();
      member.chunks.pop_front();
    }
    return member.closed && member.chunks.empty() ? 0 : 1;
  }
  // Returns 1 with the code only once End or Kill has run. A member that has written its result
  // but not ended still reads as running here.
  int Exited(int* code) override {
    if (!member.closed) return 0;
    *code = member.exitCode;
    return 1;
  }
  void Interrupt() override { ++member.interrupts; }
  // Kill ends the member with code 137, so Exited reports it on the next look. The drop test
  // counts kills to see which members were still running.
  void Kill() override {
    ++member.kills;
    member.End(137);
  }

 private:
  Member& member;
  uint32_t id;
};

// Each encoded event is followed by a newline, so a member's output carries one event per line.
std::string Line(const MemberEvent& event) { return fleet::EncodeEvent(event) + "\n"; }

std::string LogEvent(const std::string& line) {
  MemberEvent event;
  event.kind = EventKind::Log;
  event.text = line;
  return Line(event);
}

// The result's code and words become the controller's exitCode and words. files carries a verdict
// for each file.
std::string ResultEvent(int code, const std::string& words, std::vector<fleet::FileVerdict> files = {}) {
  MemberEvent event;
  event.kind = EventKind::Result;
  event.exitCode = code;
  event.words = words;
  event.files = std::move(files);
  return Line(event);
}

// What a view is told, one entry a call: "started MAC", "log MAC line", "progress MAC",
// "box MAC text", "ended MAC code".
class Recorder : public fleet::FleetObserver {
 public:
  // Each callback appends one string that starts with its kind and the controller's mac, so With
  // can filter the calls by prefix.
  void OnStarted(const ControllerRun& run) override { calls.push_back("started " + run.mac); }
  void OnLogLine(const ControllerRun& run, const std::string& line) override {
    calls.push_back("log " + run.mac + " " + line);
  }
  void OnProgress(const ControllerRun& run) override { calls.push_back("progress " + run.mac); }
  void OnBox(const ControllerRun& run, const std::string& text) override { calls.push_back("box " + run.mac + " " + text); }
  void OnEnded(const ControllerRun& run) override {
    calls.push_back("ended " + run.mac + " " + std::to_string(run.exitCode));
  }

  // rfind(lead, 0) == 0 is a starts-with test. With("log A") keeps only A's log calls, in the
  // order they were made.
  std::vector<std::string> With(const std::string& lead) const {
    std::vector<std::string> found;
    for (const std::string& call : calls) {
      if (call.rfind(lead, 0) == 0) found.push_back(call);
    }
    return found;
  }

  std::vector<std::string> calls;
};

// A fleet of controllers named "A", "B", ... whose members the test plays.
class Fleet {
 public:
  // Controllers are named by consecutive letters from 'A'. Each mac in failToLaunch makes the
  // launcher return null with a fork error.
  Fleet(size_t count, uint32_t parallel, std::set<std::string> failToLaunch = {})
      : parallelLimit(parallel), failToLaunch(std::move(failToLaunch)) {
    std::vector<ControllerRun> runs;
    for (size_t i = 0; i < count; ++i) {
      ControllerRun run;
      run.mac = std::string(1, char('A' + i));
      runs.push_back(run);
    }
    // The launcher records every attempt in launched before deciding, so failed launches are
    // listed too. members[mac] creates the Member on first use. The id is the attempt's 1-based
    // position in launched.
    run = std::make_unique<fleet::FleetRun>(
        runs, parallel, fleet::FleetCodes{kFailed, kInterrupted},
        [this](const ControllerRun& controller, std::string* error) -> std::unique_ptr<platform::ChildProcess> {
          launched.push_back(controller.mac);
          if (this->failToLaunch.count(controller.mac)) {
            *error = "fork: Resource temporarily unavailable";
            return nullptr;
          }
          return std::make_unique<FakeChild>(members[controller.mac], uint32_t(launched.size()));
        },
        &recorder);
  }

  // Pumps as the parent's loop does, `times` times, checking the limit each time.
  void Pump(int times = 1) {
    for (int i = 0; i < times; ++i) {
      run->Pump();
      // After each pump, both the fleet's own count and the number of live FakeChild objects must
      // be within the parallel limit.
      EXPECT_LE(run->RunningCount(), parallelLimit);
      size_t alive = 0;
      for (auto& [mac, member] : members) alive += member.alive ? 1 : 0;
      EXPECT_LE(alive, parallelLimit) << "no more member processes than --parallel at any time";
    }
  }
  // For an unknown mac, records a failure and returns the first controller so the test can carry
  // on.
  const ControllerRun& Get(const std::string& mac) const {
    for (const ControllerRun& controller : run->Controllers()) {
      if (controller.mac == mac) return controller;
    }
    ADD_FAILURE() << "no controller " << mac;
    return run->Controllers().front();
  }
  // Lists macs in the fleet's controller order, not in launch order.
  std::vector<std::string> Running() const {
    std::vector<std::string> macs;
    for (const ControllerRun& controller : run->Controllers()) {
      if (controller.state == ControllerRun::State::Running) macs.push_back(controller.mac);
    }
    return macs;
  }

  // Tests move the virtual time by adding to clock.now. The timing test expects elapsedMs to equal
  // exactly those additions.
  testing_support::FakeClock clock;
  size_t parallelLimit = 0;
  std::set<std::string> failToLaunch;
  std::map<std::string, Member> members;
  std::vector<std::string> launched;
  Recorder recorder;
  // Declared last, so it is destroyed first, before the recorder, members and launched that its
  // callbacks reach. Resetting it early makes it kill members that are still running, as the drop
  // test checks.
  std::unique_ptr<fleet::FleetRun> run;
};

using Macs = std::vector<std::string>;

// With 5 controllers and a limit of 2, A and B start on the first pump. Ending B starts C in that
// same pump. Ending A and C together fills both slots with D and E.
TEST(FleetRun, StartsAtMostParallelInOrderAndTheNextAsSoonAsOneEnds) {
  Fleet fleet(5, 2);
  fleet.Pump();
  EXPECT_EQ(fleet.launched, (Macs{"A", "B"}));
  fleet.Pump(3);
  EXPECT_EQ(fleet.launched, (Macs{"A", "B"})) << "nothing more while both run";

  fleet.members["B"].Write(ResultEvent(0, "completed"));
  fleet.members["B"].End(0);
  fleet.Pump();
  EXPECT_EQ(fleet.Get("B").state, ControllerRun::State::Ended);
  EXPECT_EQ(fleet.launched, (Macs{"A", "B", "C"})) << "in the same pump that ended B";
  EXPECT_EQ(fleet.Running(), (Macs{"A", "C"}));

  fleet.members["A"].End(0);
  fleet.members["C"].End(0);
  fleet.Pump();
  EXPECT_EQ(fleet.launched, (Macs{"A", "B", "C", "D", "E"}));
  EXPECT_FALSE(fleet.run->Done());
  fleet.members["D"].End(0);
  fleet.members["E"].End(0);
  fleet.Pump();
  EXPECT_TRUE(fleet.run->Done());
  EXPECT_EQ(fleet.recorder.With("started"), (Macs{"started A", "started B", "started C", "started D", "started E"}));
}

// With a limit of 1, each pump starts exactly the next controller, and only once the one before it
// has ended.
TEST(FleetRun, OneAtATimeRunsEachMemberAloneInTurn) {
  Fleet fleet(3, 1);
  for (const char* mac : {"A", "B", "C"}) {
    fleet.Pump();
    EXPECT_EQ(fleet.Running(), Macs{mac});
    fleet.members[mac].Write(ResultEvent(0, "completed"));
    fleet.members[mac].End(0);
  }
  fleet.Pump();
  EXPECT_TRUE(fleet.run->Done());
  EXPECT_EQ(fleet.run->ExitCode(), 0);
}

// Everything a member says, read however its pipe cuts it: a byte at a time, at odd sizes, whole.
TEST(FleetRun, EachEventIsAppliedToItsControllerHoweverTheOutputIsCut) {
  MemberEvent listed;
  listed.kind = EventKind::Listed;
  listed.mac = "00:50:C2:00:00:01";
  listed.address = "192.168.1.20";
  listed.port = 7000;
  listed.model = "PD10";
  listed.type = 8;
  listed.subtype = 10;
  listed.text = "00:50:C2:00:00:01\t   192.168.1.20\tPD10";
  MemberEvent started;
  started.kind = EventKind::Started;
  MemberEvent bars;
  bars.kind = EventKind::Bars;
  bars.totalPercent = 37;
  bars.itemPercent = 80;
  MemberEvent box;
  box.kind = EventKind::Box;
  box.text = "Upgrade began but was not successful";
  box.answer = "ok";
  const std::string stream = Line(listed) + Line(started) + LogEvent("Starting Update Procedure") +
                             "a line no event: a stray print of the member\n" + Line(bars) +
                             LogEvent("System Type: PD10 (Linux i.MX53)") +
                             LogEvent("Transfer File: BSP/UPGRADE\\a.bin OK") + Line(box) +
                             ResultEvent(6, "upgrade began but was not successful",
                                         {{"BSP/UPGRADE\\a.bin", "sent"}, {"BSP/UPGRADE\\b.bin", "failed"}});

  // Piece sizes are 1, 7, 100 and the whole stream. Each size gets a fresh fleet, so the recorder
  // holds only that run's calls.
  for (size_t piece : {size_t(1), size_t(7), size_t(100), stream.size()}) {
    SCOPED_TRACE(piece);
    Fleet fleet(1, 1);
    fleet.Pump();
    Member& member = fleet.members["A"];
    for (size_t at = 0; at < stream.size(); at += piece) member.Write(stream.substr(at, piece));
    // End is called after every chunk is queued. Reads drain the chunks before the exit is
    // reported, so the result arrives before the process ends.
    member.End(6);
    while (!fleet.run->Done() && fleet.run->RunningCount() > 0) fleet.Pump();

    const ControllerRun& run = fleet.Get("A");
    EXPECT_TRUE(run.listed);
    EXPECT_EQ(run.address, "192.168.1.20");
    EXPECT_EQ(run.port, 7000);
    EXPECT_EQ(run.model, "PD10");
    EXPECT_EQ(run.type, 8);
    EXPECT_EQ(run.subtype, 10);
    // line is the listed event's text. The mac stays "A" even though the listed event carries a
    // different mac.
    EXPECT_EQ(run.line, listed.text);
    EXPECT_EQ(run.mac, "A") << "the controller keeps the name it was given";
    EXPECT_TRUE(run.upgradeBegan);
    EXPECT_EQ(run.totalPercent, 37);
    EXPECT_EQ(run.itemPercent, 80);
    EXPECT_EQ(run.log, (Macs{"Starting Update Procedure", "System Type: PD10 (Linux i.MX53)",
                             "Transfer File: BSP/UPGRADE\\a.bin OK"}));
    EXPECT_EQ(run.exitCode, 6);
    EXPECT_EQ(run.words, "upgrade began but was not successful");
    ASSERT_EQ(run.files.size(), 2u);
    EXPECT_EQ(run.files[1].path, "BSP/UPGRADE\\b.bin");
    EXPECT_EQ(run.files[1].verdict, "failed");
    EXPECT_EQ(run.state, ControllerRun::State::Ended);
    // The listed, started and bars events each add one progress call, in stream order. The stray
    // print line adds no call at all.
    EXPECT_EQ(fleet.recorder.calls,
              (Macs{"started A", "progress A", "progress A", "log A Starting Update Procedure", "progress A",
                    "log A System Type: PD10 (Linux i.MX53)", "log A Transfer File: BSP/UPGRADE\\a.bin OK",
                    "box A Upgrade began but was not successful", "ended A 6"}));
  }
}

// A member that ends without a complete result gets kFailed, with words naming its process code. B
// and C keep running, and the fleet's exit code becomes kFailed.
TEST(FleetRun, AMemberThatEndsWithoutAResultFailsAloneAndTheOthersGoOn) {
  const struct {
    const char* name;
    std::string output;
    int processCode;
  } cases[] = {
      {"crashed", LogEvent("Starting Update Procedure"), 139},
      // A result cut off by the crash is no result.
      {"crashed writing its result", ResultEvent(0, "completed").substr(0, 30), 139},
      {"said nothing and exited 0", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fleet fleet(3, 2);
    fleet.Pump();
    fleet.members["A"].Write(c.output);
    fleet.members["A"].End(c.processCode);
    fleet.Pump(2);
    const ControllerRun& a = fleet.Get("A");
    EXPECT_EQ(a.state, ControllerRun::State::Ended);
    EXPECT_EQ(a.exitCode, kFailed);
    EXPECT_EQ(a.words, "failed: its member process ended without a result (exit " + std::to_string(c.processCode) + ")");
    EXPECT_EQ(fleet.Running(), (Macs{"B", "C"}));

    fleet.members["B"].Write(ResultEvent(0, "completed"));
    fleet.members["B"].End(0);
    fleet.members["C"].Write(ResultEvent(0, "completed"));
    fleet.members["C"].End(0);
    fleet.Pump(2);
    EXPECT_TRUE(fleet.run->Done());
    EXPECT_EQ(fleet.Get("B").exitCode, 0);
    EXPECT_EQ(fleet.Get("C").words, "completed");
    EXPECT_EQ(fleet.run->ExitCode(), kFailed);
  }
}

// A member may close its output a little before the system reports it ended: its result waits.
TEST(FleetRun, AMemberIsEndedOnlyOnceItsProcessHasEnded) {
  // The result alone does not end A. Its state stays Running, and B is not launched, until End
  // lets Exited report the process as over.
  Fleet fleet(2, 1);
  fleet.Pump();
  fleet.members["A"].Write(ResultEvent(0, "completed"));
  fleet.Pump(3);
  EXPECT_EQ(fleet.Get("A").state, ControllerRun::State::Running) << "the result is in, the process still runs";
  EXPECT_EQ(fleet.launched, Macs{"A"});
  fleet.members["A"].End(0);
  fleet.Pump();
  EXPECT_EQ(fleet.Get("A").state, ControllerRun::State::Ended);
  EXPECT_EQ(fleet.Get("A").exitCode, 0) << "the result's code, not the process's";
  EXPECT_EQ(fleet.launched, (Macs{"A", "B"}));
}

// Interrupt ends the queued C and D at once with kInterrupted and calls Interrupt once on each
// running member. A second call interrupts no one again.
TEST(FleetRun, ACtrlCSkipsTheQueuedAndAsksTheRunningToStopKeepingWhatTheyReport) {
  Fleet fleet(4, 2);
  fleet.Pump();
  fleet.members["A"].Write(LogEvent("Starting Update Procedure"));
  fleet.Pump();
  fleet.run->Interrupt();
  EXPECT_TRUE(fleet.run->Interrupted());
  for (const char* mac : {"C", "D"}) {
    SCOPED_TRACE(mac);
    EXPECT_EQ(fleet.Get(mac).state, ControllerRun::State::Ended) << "at once, not at the next pump";
    EXPECT_EQ(fleet.Get(mac).exitCode, kInterrupted);
    EXPECT_EQ(fleet.Get(mac).words, "skipped after Ctrl-C");
  }
  EXPECT_EQ(fleet.members["A"].interrupts, 1);
  EXPECT_EQ(fleet.members["B"].interrupts, 1);
  fleet.run->Interrupt();  // the same Ctrl-C seen again by the next loop
  EXPECT_EQ(fleet.members["A"].interrupts, 1);

  // A stops after its step and says so; B was still waiting for its line and says nothing.
  fleet.members["A"].Write(ResultEvent(6, "upgrade began but was not successful"));
  fleet.members["A"].End(6);
  // B ends with code 130 and no result. After a Ctrl-C it gets the skipped words rather than the
  // no-result failure.
  fleet.members["B"].End(130);
  fleet.Pump(2);
  EXPECT_TRUE(fleet.run->Done());
  EXPECT_EQ(fleet.launched, (Macs{"A", "B"})) << "nothing starts after a Ctrl-C";
  EXPECT_EQ(fleet.Get("A").exitCode, 6);
  EXPECT_EQ(fleet.Get("A").words, "upgrade began but was not successful");
  EXPECT_EQ(fleet.Get("B").exitCode, kInterrupted);
  EXPECT_EQ(fleet.Get("B").words, "skipped after Ctrl-C");
  // The fleet's exit code is 6 because A comes first in controller order with a non-zero code.
  EXPECT_EQ(fleet.run->ExitCode(), 6);
  EXPECT_EQ(fleet.recorder.With("ended"), (Macs{"ended C 130", "ended D 130", "ended A 6", "ended B 130"}));
}

// B's launch fails, so B ends at once with kFailed and no started call. C is launched in the same
// pump, which keeps two running.
TEST(FleetRun, AMemberThatCannotBeStartedFailsWithTheReasonAndTheNextStartsInItsPlace) {
  Fleet fleet(3, 2, {"B"});
  fleet.Pump();
  EXPECT_EQ(fleet.launched, (Macs{"A", "B", "C"}));
  EXPECT_EQ(fleet.Running(), (Macs{"A", "C"}));
  const ControllerRun& b = fleet.Get("B");
  EXPECT_EQ(b.state, ControllerRun::State::Ended);
  EXPECT_EQ(b.exitCode, kFailed);
  EXPECT_EQ(b.words, "no member process: fork: Resource temporarily unavailable");
  EXPECT_EQ(fleet.recorder.calls, (Macs{"started A", "ended B 1", "started C"}));
}

// Example: codes {0, 5, 1} end in the order C(1), B(5), A(0). B's 5 still wins because B comes
// first in controller order.
TEST(FleetRun, TheExitCodeIsTheFirstThatIsNotZeroInTheGivenOrderNotTheOrderOfEnding) {
  const struct {
    std::vector<int> codes;  // A, B, C
    int expected;
  } cases[] = {
      {{0, 0, 0}, 0},
      {{0, 5, 1}, 5},
      {{6, 0, 3}, 6},
      {{0, 0, 4}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.codes));
    Fleet fleet(3, 3);
    fleet.Pump();
    // They end last to first.
    for (int i = 2; i >= 0; --i) {
      const std::string mac(1, char('A' + i));
      fleet.members[mac].Write(ResultEvent(c.codes[size_t(i)], "words"));
      fleet.members[mac].End(c.codes[size_t(i)]);
      fleet.Pump();
    }
    EXPECT_TRUE(fleet.run->Done());
    EXPECT_EQ(fleet.run->ExitCode(), c.expected);
  }
}

// B's reads split its two events mid-line. The last five characters, delivered in a later read,
// complete the second line.
TEST(FleetRun, AViewSeesEachControllersLogLinesInOrderWhileTheirMembersInterleave) {
  Fleet fleet(2, 2);
  fleet.Pump();
  for (int i = 0; i < 20; ++i) {
    fleet.members["A"].Write(LogEvent("A line " + std::to_string(i)));
    // B writes two lines in one read, and a third cut in half.
    const std::string b = LogEvent("B line " + std::to_string(2 * i)) + LogEvent("B line " + std::to_string(2 * i + 1));
    fleet.members["B"].Write(b.substr(0, b.size() - 5));
    fleet.members["B"].Write(b.substr(b.size() - 5));
    fleet.Pump();
  }
  // Each read hands out one chunk, and B queues two chunks per round, so extra pumps are needed to
  // drain B's backlog.
  fleet.Pump(40);
  Macs a, b;
  for (int i = 0; i < 20; ++i) a.push_back("log A A line " + std::to_string(i));
  for (int i = 0; i < 40; ++i) b.push_back("log B B line " + std::to_string(i));
  EXPECT_EQ(fleet.recorder.With("log A"), a);
  EXPECT_EQ(fleet.recorder.With("log B"), b);
  EXPECT_EQ(fleet.Get("B").log.size(), 40u);
}

// A runs for 83400 ms of virtual time. B starts in the pump where A ends and runs for 1500 ms.
TEST(FleetRun, EachRunKeepsItsTimeFromStartToEnd) {
  Fleet fleet(2, 1);
  fleet.Pump();
  fleet.clock.now += 83400;
  fleet.members["A"].Write(ResultEvent(0, "completed"));
  fleet.members["A"].End(0);
  fleet.Pump();
  fleet.clock.now += 1500;
  fleet.members["B"].End(0);
  fleet.Pump();
  EXPECT_EQ(fleet.Get("A").elapsedMs, 83400u);
  EXPECT_EQ(fleet.Get("B").elapsedMs, 1500u);
  for (const char* mac : {"A", "B"}) {
    const ControllerRun& run = fleet.Get(mac);
    EXPECT_NE(run.started.time_since_epoch().count(), 0);
    EXPECT_GE(run.ended, run.started);
  }
}

// After a Ctrl-C, B and C are skipped without ever being launched. They keep a zero start time and
// a zero elapsedMs.
TEST(FleetRun, ControllersNeverStartedKeepNoStartTime) {
  Fleet fleet(3, 1);
  fleet.Pump();
  fleet.run->Interrupt();
  fleet.members["A"].End(130);
  fleet.Pump();
  for (const char* mac : {"B", "C"}) {
    EXPECT_EQ(fleet.Get(mac).started.time_since_epoch().count(), 0) << mac;
    EXPECT_EQ(fleet.Get(mac).elapsedMs, 0u) << mac;
  }
}

// Dropping FleetRun kills B and C, which were still alive, and destroys their objects. A had ended
// and been dropped before, so it is never killed.
TEST(FleetRun, MembersStillRunningWhenTheFleetIsDroppedAreKilled) {
  Fleet fleet(3, 2);
  fleet.Pump();
  fleet.members["A"].End(0);
  fleet.Pump();
  fleet.run.reset();
  EXPECT_EQ(fleet.members["A"].kills, 0) << "it had ended already";
  EXPECT_EQ(fleet.members["B"].kills, 1);
  EXPECT_EQ(fleet.members["C"].kills, 1);
  EXPECT_FALSE(fleet.members["B"].alive);
  EXPECT_FALSE(fleet.members["C"].alive);
}

}  // namespace
