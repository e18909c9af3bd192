// The site run's queue with members played by the test (tests/support/scripted_members.h): each
// member's output is written by the test, in pieces cut anywhere, and its end decided by it, under
// a clock that moves only when the test moves it. What the parent makes of its members: their
// order and number, their events, their stop requests, their silence, their deaths.
#include "fleet/member_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fleet/member_event.h"
#include "fleet/outcome.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_console.h"
#include "tests/support/queue_site.h"
#include "tests/support/scripted_members.h"

namespace {

using namespace testing_support;

// However many may run at once, only so many are started before they list their controllers: a
// start loads a whole process, and a storm of them would eat the listing waits of the first ones.
// Each one listed (or ended) lets the next start.
TEST(MemberQueue, NoMoreMembersStartThanMayBeListingAtOnceAndEachListedLetsTheNextStart) {
  const size_t count = 20;
  ASSERT_LT(fleet::kMaxMembersListing, count);
  Site site(count, uint32_t(count));
  site.Pump();
  EXPECT_EQ(site.members.launched.size(), fleet::kMaxMembersListing);
  MemberEvent listed;
  listed.event = EventKind::Listed;
  listed.listing.mac = "A";
  site.members["A"].Write(Line(listed));
  site.Pump(2);
  EXPECT_EQ(site.members.launched.size(), fleet::kMaxMembersListing + 1) << "A listed: one more starts";
  site.Finish("B", 3, "not listed within 10 s");
  site.Pump(2);
  EXPECT_EQ(site.members.launched.size(), fleet::kMaxMembersListing + 2) << "B ended: one more starts";
  EXPECT_EQ(site.Running().size(), fleet::kMaxMembersListing + 1) << "A goes on beside the ones listing";
}

TEST(MemberQueue, StartsAtMostParallelInOrderAndTheNextAsSoonAsOneEnds) {
  Site site(5, 2);
  site.Pump();
  EXPECT_EQ(site.members.launched, (Macs{"A", "B"}));
  site.Pump(3);
  EXPECT_EQ(site.members.launched, (Macs{"A", "B"})) << "nothing more while both run";

  site.Finish("B", 0, "completed");
  site.Pump();
  EXPECT_EQ(site.Get("B").state, ControllerRun::State::Ended);
  EXPECT_EQ(site.members.launched, (Macs{"A", "B", "C"})) << "in the same pump that ended B";
  EXPECT_EQ(site.Running(), (Macs{"A", "C"}));

  site.Finish("A", 0, "completed");
  site.Finish("C", 0, "completed");
  site.Pump();
  EXPECT_EQ(site.members.launched, (Macs{"A", "B", "C", "D", "E"}));
  EXPECT_FALSE(site.queue->Done());
  site.Finish("D", 0, "completed");
  site.Finish("E", 0, "completed");
  site.Pump();
  EXPECT_TRUE(site.queue->Done());
  EXPECT_EQ(site.ExitCode(), 0);
  EXPECT_EQ(site.recorder.With("started"), (Macs{"started A", "started B", "started C", "started D", "started E"}));
}

// The member is this very program, started again for its one controller, discovering through the
// relay: the command line that the member's own parser reads back (cli_options_test).
TEST(MemberQueue, EachMemberIsTheRunningProgramForItsOneControllerThroughTheRelay) {
  Site site(2, 1, 7);
  site.Pump();
  const ScriptedMember& a = site.members["A"];
  EXPECT_EQ(a.program, "/proc/self/exe");
  EXPECT_EQ(a.args, (Macs{"bsplift", "upgrade", "A", "--events", "--yes", "--wait", "7", "-C", "/srv/payload",
                          "--relay", "40000"}));
}

// Everything a member says, read however its pipe cuts it: a byte at a time, at odd sizes, whole.
TEST(MemberQueue, EachEventIsAppliedToItsControllerHoweverTheOutputIsCut) {
  MemberEvent listed;
  listed.event = EventKind::Listed;
  listed.listing = fleet::Listing{"00:50:C2:00:00:01", "192.168.1.20", 7000, "PD10", 8, 10,
                                  "00:50:C2:00:00:01\t   192.168.1.20\tPD10"};
  MemberEvent bars;
  bars.event = EventKind::Bars;
  bars.total = 37;
  bars.item = 80;
  MemberEvent box;
  box.event = EventKind::Box;
  box.text = "Upgrade began but was not successful";
  box.answer = "ok";
  const std::string stream = Line(listed) + Event(EventKind::Started) + LogEvent("Starting Update Procedure") +
                             "a line no event: a stray print of the member\n" + Line(bars) +
                             LogEvent("System Type: PD10 (Linux i.MX53)") +
                             LogEvent("Transfer File: BSP/UPGRADE\\a.bin OK") +
                             FileEvent("BSP/UPGRADE\\a.bin", "sent") + Line(box) +
                             ResultEvent(6, "upgrade began but was not successful",
                                         {{"BSP/UPGRADE\\a.bin", "sent"}, {"BSP/UPGRADE\\b.bin", "failed"}});

  for (size_t piece : {size_t(1), size_t(7), size_t(100), stream.size()}) {
    SCOPED_TRACE(piece);
    Site site(1, 1);
    site.Pump();
    ScriptedMember& member = site.members["A"];
    for (size_t at = 0; at < stream.size(); at += piece) member.Write(stream.substr(at, piece));
    member.End(6);
    while (!site.queue->Done()) site.Pump();

    const ControllerRun& run = site.Get("A");
    ASSERT_TRUE(run.listing);
    EXPECT_EQ(run.listing->address, "192.168.1.20");
    EXPECT_EQ(run.listing->port, 7000);
    EXPECT_EQ(run.listing->model, "PD10");
    EXPECT_EQ(run.listing->line, listed.listing.line);
    EXPECT_EQ(run.mac, "A") << "the controller keeps the name it was given";
    EXPECT_TRUE(run.began);
    EXPECT_EQ(run.total, 37);
    EXPECT_EQ(run.item, 80);
    EXPECT_EQ(run.log, (Macs{"Starting Update Procedure", "System Type: PD10 (Linux i.MX53)",
                             "Transfer File: BSP/UPGRADE\\a.bin OK"}));
    EXPECT_EQ(run.outcome.exit, 6);
    EXPECT_EQ(run.outcome.result, "upgrade began but was not successful");
    ASSERT_EQ(run.files.size(), 2u) << "the result's list replaces the files told one by one";
    EXPECT_EQ(run.files[1].path, "BSP/UPGRADE\\b.bin");
    EXPECT_EQ(run.files[1].verdict, "failed");
    EXPECT_EQ(run.state, ControllerRun::State::Ended);
    EXPECT_EQ(site.recorder.calls,
              (Macs{"started A", "progress A", "progress A", "log A Starting Update Procedure", "progress A",
                    "log A System Type: PD10 (Linux i.MX53)", "log A Transfer File: BSP/UPGRADE\\a.bin OK",
                    "box A Upgrade began but was not successful", "ended A 6"}));
  }
}

// Without a result nobody knows how far an upgrade got once it began: such a controller is neither
// completed, nor failed, nor skipped. Before it began, nothing was done to the controller.
TEST(MemberQueue, AMemberThatEndsWithoutAResultLeavesAnUnknownOutcomeOnceItsUpgradeBegan) {
  const struct {
    const char* name;
    std::string output;
    int processCode;
    int exit;
    std::string words;
    size_t files;
  } cases[] = {
      {"crashed before its upgrade began", LogEvent("a line before the warning"), 139, kExitFailed,
       "failed: its member process ended without a result (exit 139)", 0},
      {"said nothing and exited 0", "", 0, kExitFailed,
       "failed: its member process ended without a result (exit 0)", 0},
      {"crashed mid-transfer", Event(EventKind::Started) + LogEvent("Starting Update Procedure") +
                                   FileEvent("BSP/UPGRADE\\a.bin", "sent") + LogEvent("Transfer File: BSP/UPGRADE\\b.bin"),
       139, kExitOutcomeUnknown,
       "outcome unknown: its member process ended without a result (exit 139); its log last said: Transfer File: "
       "BSP/UPGRADE\\b.bin",
       1},
      // A result cut off by the crash is no result.
      {"crashed writing its result", Event(EventKind::Started) + ResultEvent(0, "completed").substr(0, 30), 139,
       kExitOutcomeUnknown, "outcome unknown: its member process ended without a result (exit 139); its log was empty", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Site site(3, 2);
    site.Pump();
    site.members["A"].Write(c.output);
    site.members["A"].End(c.processCode);
    site.Pump(2);
    const ControllerRun& a = site.Get("A");
    EXPECT_EQ(a.state, ControllerRun::State::Ended);
    EXPECT_EQ(a.outcome.exit, c.exit);
    EXPECT_EQ(a.outcome.result, c.words);
    ASSERT_EQ(a.files.size(), c.files) << "the verdicts it told before it died, and no other";
    if (c.files) {
      EXPECT_EQ(a.files[0].verdict, "sent");
    }
    EXPECT_EQ(site.Running(), (Macs{"B", "C"}));

    site.Finish("B", 0, "completed");
    site.Finish("C", 0, "completed");
    site.Pump(2);
    EXPECT_TRUE(site.queue->Done());
    EXPECT_EQ(site.Get("C").outcome.result, "completed");
    EXPECT_EQ(site.ExitCode(), c.exit);
  }
}

// A member may close its output a little before the system reports it ended: its result waits.
TEST(MemberQueue, AMemberIsEndedOnlyOnceItsProcessHasEnded) {
  Site site(2, 1);
  site.Pump();
  site.members["A"].Write(ResultEvent(0, "completed"));
  site.Pump(3);
  EXPECT_EQ(site.Get("A").state, ControllerRun::State::Running) << "the result is in, the process still runs";
  EXPECT_EQ(site.members.launched, Macs{"A"});
  site.members["A"].End(0);
  site.Pump();
  EXPECT_EQ(site.Get("A").state, ControllerRun::State::Ended);
  EXPECT_EQ(site.Get("A").outcome.exit, 0) << "the result's code, not the process's";
  EXPECT_EQ(site.members.launched, (Macs{"A", "B"}));
}

TEST(MemberQueue, AnInterruptSkipsTheQueuedAndAsksTheRunningToStopThroughTheirLifelines) {
  Site site(4, 2);
  site.Pump();
  site.members["A"].Write(Event(EventKind::Started) + LogEvent("Starting Update Procedure"));
  site.Pump();
  site.queue->Interrupt();
  EXPECT_TRUE(site.queue->Interrupted());
  for (const char* mac : {"C", "D"}) {
    SCOPED_TRACE(mac);
    EXPECT_EQ(site.Get(mac).state, ControllerRun::State::Ended) << "at once, not at the next pump";
    EXPECT_EQ(site.Get(mac).outcome.exit, kExitInterrupted);
    EXPECT_EQ(site.Get(mac).outcome.result, "skipped after Ctrl-C");
  }
  EXPECT_EQ(site.members["A"].stops, 1);
  EXPECT_EQ(site.members["B"].stops, 1);
  site.queue->Interrupt();  // the same Ctrl-C seen again by the next loop
  EXPECT_EQ(site.members["A"].stops, 1);

  // A stops after its step and says so; B was still waiting for its line and ends with 130 by
  // itself, saying nothing.
  site.Finish("A", 6, "upgrade began but was not successful");
  site.members["B"].End(130);
  site.Pump(2);
  EXPECT_TRUE(site.queue->Done());
  EXPECT_EQ(site.members.launched, (Macs{"A", "B"})) << "nothing starts after a Ctrl-C";
  EXPECT_EQ(site.Get("A").outcome.exit, 6);
  EXPECT_EQ(site.Get("B").outcome.exit, kExitInterrupted);
  EXPECT_EQ(site.Get("B").outcome.result, "skipped after Ctrl-C");
  EXPECT_EQ(site.ExitCode(), 6);
  EXPECT_EQ(site.recorder.With("ended"), (Macs{"ended C 130", "ended D 130", "ended A 6", "ended B 130"}));
}

// A Ctrl-C counted while the queue looked elsewhere: the member due next would not hear it.
TEST(MemberQueue, NoMemberStartsOnceAnInterruptWasCounted) {
  Site site(3, 1);
  site.Pump();
  site.console.interrupts = 1;
  site.Finish("A", 0, "completed");
  site.Pump();
  EXPECT_EQ(site.members.launched, Macs{"A"});
  EXPECT_EQ(site.Get("A").outcome.exit, 0) << "the upgrade that completed stays completed";
  EXPECT_EQ(site.Get("B").outcome.exit, kExitInterrupted);
  EXPECT_TRUE(site.queue->Done());
}

// The stop request arrived just as the member's upgrade completed: its result, written after, is
// the truth, not "skipped after Ctrl-C".
TEST(MemberQueue, AResultThatFollowsAStopRequestStands) {
  Site site(1, 1);
  site.Pump();
  site.members["A"].Write(Event(EventKind::Started) + LogEvent("BSP Upgrade completed"));
  site.Pump();
  site.queue->Interrupt();
  site.Finish("A", 0, "completed");
  site.Pump();
  EXPECT_EQ(site.Get("A").outcome.exit, 0);
  EXPECT_EQ(site.Get("A").outcome.result, "completed");
}

// The second interrupt: nobody waits for a step to end any more.
TEST(MemberQueue, AbortingKillsTheRunningAndSaysWhatIsKnownOfEach) {
  Site site(3, 2);
  site.Pump();
  site.members["A"].Write(Event(EventKind::Started) + LogEvent("Checking File: BSP/UPGRADE\\a.bin"));
  site.Pump();
  site.queue->Abort();
  EXPECT_TRUE(site.queue->Aborted());
  site.Pump(2);
  EXPECT_TRUE(site.queue->Done());
  EXPECT_EQ(site.members["A"].kills, 1);
  EXPECT_EQ(site.members["B"].kills, 1);
  EXPECT_EQ(site.Get("A").outcome.exit, kExitOutcomeUnknown);
  EXPECT_EQ(site.Get("A").outcome.result,
            "outcome unknown: stopped at once by a second interrupt; its log last said: Checking File: BSP/UPGRADE\\a.bin");
  EXPECT_EQ(site.Get("B").outcome.exit, kExitInterrupted) << "its upgrade had not begun";
  EXPECT_EQ(site.Get("C").outcome.exit, kExitInterrupted);
}

// A member stopped by a signal, or hung in a step, writes nothing: once its silence is longer than
// any step of an upgrade stays silent, it is ended.
TEST(MemberQueue, AMemberSilentLongerThanItsLongestSilentStepIsEnded) {
  const uint32_t limit = fleet::MemberSilenceLimitMs(10);
  EXPECT_GT(limit, 600000u) << "longer than the ten-minute return wait, which logs nothing";
  for (bool began : {false, true}) {
    SCOPED_TRACE(began);
    Site site(2, 1);
    site.Pump();
    if (began) site.members["A"].Write(Event(EventKind::Started));
    site.Pump();
    site.clock.now += limit;
    site.Pump();
    EXPECT_EQ(site.members["A"].kills, 0) << "not yet: exactly the limit";
    site.members["A"].Write(LogEvent("WAITING FOR UPGRADE TO COMPLETE"));
    site.Pump();
    site.clock.now += limit;
    site.Pump();
    EXPECT_EQ(site.members["A"].kills, 0) << "it spoke meanwhile";
    site.clock.now += 1;
    site.Pump(2);
    EXPECT_EQ(site.members["A"].kills, 1);
    const std::string silence = "its member wrote nothing for " + std::to_string(limit / 1000) + " s";
    EXPECT_EQ(site.Get("A").outcome.exit, began ? kExitOutcomeUnknown : kExitFailed);
    EXPECT_EQ(site.Get("A").outcome.result,
              began ? "outcome unknown: " + silence + "; its log last said: WAITING FOR UPGRADE TO COMPLETE"
                    : "failed: " + silence);
    EXPECT_EQ(site.Running(), Macs{"B"});
  }
  // A member's wait to be listed may be longer than any step: the limit follows it.
  EXPECT_GT(fleet::MemberSilenceLimitMs(3600), 3600000u);
}

// The events before the line are taken, however the pipe hands them over (one read may hold
// them and the start of the long line): a member whose upgrade began has an unknown outcome.
TEST(MemberQueue, AMemberThatWritesALineBeyondTheLimitIsEndedAfterWhatItSaidBefore) {
  for (bool oneRead : {false, true}) {
    SCOPED_TRACE(oneRead ? "in one read" : "in two reads");
    Site site(1, 1);
    site.Pump();
    const std::string tooLong(fleet::kMaxEventLineBytes + 1, 'x');
    if (oneRead) {
      site.members["A"].Write(Event(EventKind::Started) + tooLong);
    } else {
      site.members["A"].Write(Event(EventKind::Started));
      site.members["A"].Write(tooLong);
    }
    site.Pump(3);
    EXPECT_EQ(site.members["A"].kills, 1);
    EXPECT_TRUE(site.Get("A").began);
    EXPECT_EQ(site.Get("A").outcome.exit, kExitOutcomeUnknown);
    EXPECT_EQ(site.Get("A").outcome.result.rfind("outcome unknown: its member wrote a line of more than", 0), 0u);
  }
}

// A member's stderr is no terminal's: what a crashing member says there (a sanitizer's report, a
// runtime's last words) is read by the parent and kept for the person, within bounds.
TEST(MemberQueue, WhatMembersWriteOnStandardErrorIsKeptForThePersonUpToItsBound) {
  Site site(2, 2);
  site.Pump();
  site.members["A"].WriteError("AddressSanitizer: heap-use-after-free\nsecond line\n");
  const std::string wide(4000, 'e');
  for (int i = 0; i < 6; ++i) site.members["B"].WriteError(wide + "\n");
  site.Pump();
  Macs expected{"A: AddressSanitizer: heap-use-after-free", "A: second line"};
  for (int i = 0; i < 4; ++i) expected.push_back("B: " + wide);
  expected.push_back("B: " + wide + " (and more, not kept)");
  EXPECT_EQ(site.queue->TakeErrors(), expected);
  EXPECT_TRUE(site.queue->TakeErrors().empty()) << "taken once";
}

TEST(MemberQueue, AMemberThatCannotBeStartedFailsWithTheReasonAndTheNextStartsInItsPlace) {
  Site site(3, 2);
  site.members.failToStart = {"B"};
  site.Pump();
  EXPECT_EQ(site.members.launched, (Macs{"A", "B", "C"}));
  EXPECT_EQ(site.Running(), (Macs{"A", "C"}));
  const ControllerRun& b = site.Get("B");
  EXPECT_EQ(b.state, ControllerRun::State::Ended);
  EXPECT_EQ(b.outcome.exit, kExitFailed);
  EXPECT_EQ(b.outcome.result, "no member process: cannot start /proc/self/exe: Resource temporarily unavailable");
  EXPECT_EQ(site.recorder.calls, (Macs{"started A", "ended B 1", "started C"}));
}

TEST(MemberQueue, TheExitCodeIsTheFirstThatIsNotZeroInTheGivenOrderNotTheOrderOfEnding) {
  const struct {
    std::vector<int> codes;  // A, B, C
    int expected;
  } cases[] = {
      {{0, 0, 0}, 0},
      {{0, 5, 1}, 5},
      {{6, 0, 3}, 6},
      {{0, 0, 9}, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.codes));
    Site site(3, 3);
    site.Pump();
    // They end last to first.
    for (int i = 2; i >= 0; --i) {
      const std::string mac(1, char('A' + i));
      site.Finish(mac, c.codes[size_t(i)], "words");
      site.Pump();
    }
    EXPECT_TRUE(site.queue->Done());
    EXPECT_EQ(site.ExitCode(), c.expected);
  }
}

TEST(MemberQueue, AViewSeesEachControllersLogLinesInOrderWhileTheirMembersInterleave) {
  Site site(2, 2);
  site.Pump();
  for (int i = 0; i < 20; ++i) {
    site.members["A"].Write(LogEvent("A line " + std::to_string(i)));
    // B writes two lines in one read, and a third cut in half.
    const std::string b = LogEvent("B line " + std::to_string(2 * i)) + LogEvent("B line " + std::to_string(2 * i + 1));
    site.members["B"].Write(b.substr(0, b.size() - 5));
    site.members["B"].Write(b.substr(b.size() - 5));
    site.Pump();
  }
  site.Pump(40);
  Macs a, b;
  for (int i = 0; i < 20; ++i) a.push_back("log A A line " + std::to_string(i));
  for (int i = 0; i < 40; ++i) b.push_back("log B B line " + std::to_string(i));
  EXPECT_EQ(site.recorder.With("log A"), a);
  EXPECT_EQ(site.recorder.With("log B"), b);
  EXPECT_EQ(site.Get("B").log.size(), 40u);
}

TEST(MemberQueue, EachRunKeepsItsTimesFromStartToEndAndTheRunItsFirstStart) {
  Site site(3, 1);
  EXPECT_EQ(site.queue->FirstStarted(), 0);
  site.clock.now += 5000;
  site.Pump();
  const int64_t first = testing_support::FakeClock::kEpochMs + 6000;
  EXPECT_EQ(site.queue->FirstStarted(), first);
  site.clock.now += 83400;
  site.Finish("A", 0, "completed");
  site.Pump();
  site.clock.now += 1500;
  site.Finish("B", 0, "completed");
  site.queue->Interrupt();
  site.Pump();
  EXPECT_EQ(site.Get("A").elapsedMs, 83400u);
  EXPECT_EQ(site.Get("A").started, first);
  EXPECT_EQ(site.Get("A").ended, first + 83400);
  EXPECT_EQ(site.Get("B").elapsedMs, 1500u);
  EXPECT_EQ(site.Get("C").started, 0) << "never started: no start time";
  EXPECT_EQ(site.Get("C").elapsedMs, 0u);
  EXPECT_EQ(site.queue->FirstStarted(), first);
}

TEST(MemberQueue, MembersStillRunningWhenTheQueueIsDroppedAreKilled) {
  Site site(3, 2);
  site.Pump();
  site.Finish("A", 0, "completed");
  site.Pump();
  site.queue.reset();
  EXPECT_EQ(site.members["A"].kills, 0) << "it had ended already";
  EXPECT_EQ(site.members["B"].kills, 1);
  EXPECT_EQ(site.members["C"].kills, 1);
  EXPECT_FALSE(site.members["B"].alive);
  EXPECT_FALSE(site.members["C"].alive);
}

}  // namespace
