// The rollout's rules, with members played by the test under a clock it moves: canaries first and
// each one soaked until it is listed again, a halt once a canary does not count or too many
// controllers failed, further tries for an upgrade that never began, and what a Ctrl-C or a halt
// does to the tries still waiting.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fleet/exit_codes.h"
#include "fleet/member_queue.h"
#include "fleet/rollout.h"
#include "tests/support/queue_site.h"

namespace {

using namespace testing_support;

// How the list shows controller "A" once its member listed it, and the others.
std::string ListedMac(const std::string& mac) { return "00:50:C2:00:00:0" + mac; }

// The member selected its controller's line and began the upgrade (logged in, the plan under way).
void Began(Site& site, const std::string& mac) {
  MemberEvent listed;
  listed.event = EventKind::Listed;
  listed.listing.mac = ListedMac(mac);
  listed.listing.model = "PD10";
  site.members[mac].Write(Line(listed) + Event(EventKind::Started));
}

void Completes(Site& site, const std::string& mac) {
  Began(site, mac);
  site.Finish(mac, kExitCompleted, "completed");
}

// Ends before its upgrade began: the controller was not listed in time.
void NotListed(Site& site, const std::string& mac) { site.Finish(mac, kExitNotListed, "not listed within 10 s"); }

void FailsAfterItBegan(Site& site, const std::string& mac) {
  Began(site, mac);
  site.Finish(mac, kExitFailed, "upgrade failed");
}

fleet::RolloutRules Rules(std::function<void(fleet::RolloutRules&)> set) {
  fleet::RolloutRules rules;
  set(rules);
  return rules;
}

void ExpectSkipped(const Site& site, const Macs& macs, const std::string& words) {
  for (const std::string& mac : macs) {
    EXPECT_EQ(site.Get(mac).state, ControllerRun::State::Ended) << mac;
    EXPECT_EQ(site.Get(mac).outcome.exit, kExitSkipped) << mac;
    EXPECT_EQ(site.Get(mac).outcome.result, words) << mac;
  }
}

TEST(Rollout, TheRestStartOnlyOnceTheCanaryCompletedAndIsListedAgainAfterItsSoak) {
  Site site(4, 2, 10, Rules([](fleet::RolloutRules& r) {
              r.canary = 1;
              r.canarySoakSeconds = 5;
            }));
  site.Pump(3);
  EXPECT_EQ(site.members.launched, (Macs{"A"})) << "the canary alone, though two may run";
  Completes(site, "A");
  site.Pump(3);
  EXPECT_EQ(site.Get("A").state, ControllerRun::State::Soaking);
  EXPECT_TRUE(site.queue->Watched().empty()) << "not looked for before its soak is over";
  site.queue->Heard("A");  // the answer that ended its return wait, maybe before it rebooted
  site.clock.now += 4999;
  site.Pump(3);
  EXPECT_EQ(site.members.launched, (Macs{"A"})) << "an answer heard during the soak does not count";
  site.clock.now += 1;
  site.Pump(3);
  EXPECT_EQ(site.queue->Watched(), (Macs{"A"}));
  site.clock.now += 60000;  // off the air for a minute, rebooting
  site.Pump(3);
  EXPECT_EQ(site.members.launched, (Macs{"A"}));
  site.queue->Heard("A");
  site.Pump(3);
  EXPECT_EQ(site.Get("A").state, ControllerRun::State::Ended);
  EXPECT_EQ(site.Get("A").outcome.exit, kExitCompleted);
  EXPECT_EQ(site.Get("A").log.back(), "bsplift: canary: listed again 65 s after its upgrade completed");
  EXPECT_EQ(site.members.launched, (Macs{"A", "B", "C"}));
  EXPECT_FALSE(site.queue->Halted());
}

// However a canary fails to count, nothing else starts, and every controller not started is
// skipped, naming the canary as the list shows it; a canary still running goes on.
TEST(Rollout, ACanaryThatDoesNotCountHaltsTheRolloutAndTheRestAreSkipped) {
  struct Case {
    const char* name;
    std::function<void(Site&)> canaryA;
    int exit;
  };
  const Case cases[] = {
      {"its upgrade failed", [](Site& s) { FailsAfterItBegan(s, "A"); }, kExitFailed},
      {"its member died mid-upgrade",
       [](Site& s) {
         Began(s, "A");
         s.members["A"].End(139);
       },
       kExitOutcomeUnknown},
      {"completed, but not back within ten minutes after its soak",
       [](Site& s) {
         Completes(s, "A");
         s.Pump(3);
         s.clock.now += 5000 + fleet::kCanaryReturnLimitMs;
       },
       kExitFailed},
      {"not listed, no tries left", [](Site& s) { NotListed(s, "A"); }, kExitNotListed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Site site(5, 2, 10, Rules([](fleet::RolloutRules& r) {
                r.canary = 2;
                r.canarySoakSeconds = 5;
              }));
    site.Pump(3);
    EXPECT_EQ(site.members.launched, (Macs{"A", "B"}));
    c.canaryA(site);
    site.Pump(3);
    EXPECT_EQ(site.Get("A").outcome.exit, c.exit);
    const std::string reason = "canary " + (site.Get("A").listing ? ListedMac("A") : std::string("A")) + " did not complete";
    ASSERT_TRUE(site.queue->Halted());
    EXPECT_EQ(site.queue->Halted()->reason, reason);
    EXPECT_EQ(site.recorder.With("halted"), (Macs{"halted " + reason}));
    ExpectSkipped(site, {"C", "D", "E"}, "skipped: " + reason);
    EXPECT_EQ(site.Get("B").state, ControllerRun::State::Running) << "the other canary goes on to its end";
    Completes(site, "B");
    site.Pump(3);
    site.clock.now += 5000;
    site.Pump(3);
    site.queue->Heard("B");
    site.Pump(3);
    EXPECT_TRUE(site.queue->Done());
    EXPECT_EQ(site.members.launched, (Macs{"A", "B"}));
  }
}

TEST(Rollout, ACanaryNotListedIsTriedAgainInPlaceBeforeAnyOtherStarts) {
  Site site(3, 3, 10, Rules([](fleet::RolloutRules& r) {
              r.canary = 1;
              r.canarySoakSeconds = 0;
              r.attempts = 2;
              r.retryAfterSeconds = 20;
            }));
  site.Pump(3);
  NotListed(site, "A");
  site.Pump(3);
  EXPECT_TRUE(site.Get("A").Retrying());
  site.clock.now += 19999;
  site.Pump(3);
  EXPECT_EQ(site.members.launched, (Macs{"A"})) << "the others wait for the canary's retry";
  site.clock.now += 1;
  site.Pump(3);
  EXPECT_EQ(site.members.launched, (Macs{"A", "A"}));
  Completes(site, "A");
  site.Pump(3);
  site.queue->Heard("A");
  site.Pump(3);
  EXPECT_EQ(site.members.launched, (Macs{"A", "A", "B", "C"}));
  ASSERT_EQ(site.Get("A").attempts.size(), 2u);
  EXPECT_EQ(site.Get("A").attempts[0].outcome.exit, kExitNotListed);
  EXPECT_EQ(site.Get("A").attempts[1].outcome.exit, kExitCompleted);
}

// K counts the controllers whose last try failed: 8 and 130 are no failures, nor is a try that
// will be made again; the running ones finish, the queued ones are skipped.
TEST(Rollout, OnceKControllersFailedNoOtherStartsAndTheRunningOnesFinish) {
  Site site(6, 3, 10, Rules([](fleet::RolloutRules& r) {
              r.maxFailed = 2;
              r.attempts = 2;
              r.retryAfterSeconds = 0;
            }));
  site.Pump(3);
  EXPECT_EQ(site.members.launched, (Macs{"A", "B", "C"}));
  NotListed(site, "A");  // a try still to come is no failure yet
  FailsAfterItBegan(site, "B");
  site.Pump(3);
  EXPECT_FALSE(site.queue->Halted());
  EXPECT_EQ(site.members.launched, (Macs{"A", "B", "C", "D", "E"})) << "A waits behind the rest";
  Began(site, "C");
  site.members["C"].End(137);  // an outcome nobody knows counts as failed
  site.Pump(3);
  ASSERT_TRUE(site.queue->Halted());
  EXPECT_EQ(site.queue->Halted()->reason, "2 controllers failed");
  ExpectSkipped(site, {"A", "F"}, "skipped: 2 controllers failed");
  EXPECT_EQ(site.Get("A").attempts.size(), 1u) << "its waiting retry ended with the halt";
  EXPECT_EQ(site.Running(), (Macs{"D", "E"}));
  Completes(site, "D");
  FailsAfterItBegan(site, "E");
  site.Pump(3);
  EXPECT_TRUE(site.queue->Done());
  EXPECT_EQ(site.Get("E").outcome.exit, kExitFailed);
  EXPECT_EQ(site.ExitCode(), kExitSkipped) << "A's 8 comes first in the order";
}

// Whether a try is made again is decided by what the member said (did its upgrade begin), not by
// its code; a retry waits its delay at the end of the queue, and stops at the limit.
TEST(Rollout, AnUpgradeThatDidNotBeginIsTriedAgainAfterItsDelayUntilItsAttemptsAreSpent) {
  struct Case {
    const char* name;
    std::function<void(Site&)> tryA;
    bool cannotStart;
    size_t tries;
  };
  const Case cases[] = {
      {"not listed", [](Site& s) { NotListed(s, "A"); }, false, 3},
      {"the login failed", [](Site& s) { s.Finish("A", kExitNoUpgrade, "no upgrade began: the login failed"); }, false, 3},
      {"its member could not be started", [](Site&) {}, true, 3},
      {"its member died before its upgrade began", [](Site& s) { s.members["A"].End(139); }, false, 3},
      {"failed once begun", [](Site& s) { FailsAfterItBegan(s, "A"); }, false, 1},
      {"the upgrade began, its member ended without a result",
       [](Site& s) {
         Began(s, "A");
         s.members["A"].End(1);
       },
       false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Site site(2, 1, 10, Rules([](fleet::RolloutRules& r) {
                r.attempts = 3;
                r.retryAfterSeconds = 20;
              }));
    if (c.cannotStart) site.members.failToStart.insert("A");
    for (int round = 0; round < 3 && !site.queue->Done(); ++round) {
      site.Pump(3);
      c.tryA(site);
      site.Pump(3);
      if (round == 0) {
        EXPECT_EQ(site.members.launched.back(), "B") << "B goes while A waits at the end of the queue";
        Completes(site, "B");
        site.Pump(3);
      }
      const size_t launched = site.members.launched.size();
      site.clock.now += 19999;
      site.Pump(3);
      EXPECT_EQ(site.members.launched.size(), launched) << "not before its delay";
      site.clock.now += 1;
    }
    site.Pump(3);
    EXPECT_TRUE(site.queue->Done());
    const ControllerRun& a = site.Get("A");
    EXPECT_EQ(a.attempts.size(), c.tries);
    EXPECT_NE(a.outcome.exit, kExitCompleted);
    EXPECT_EQ(a.attempts.back().outcome.exit, a.outcome.exit) << "the controller's outcome is its last try's";
    EXPECT_EQ(a.attempts.back().started, a.started);
  }
}

// A Ctrl-C or a halt ends the tries still waiting, with 130 or 8; nothing starts after it.
TEST(Rollout, WhatEndsTheRunEndsTheRetriesWaitingForTheirDelay) {
  for (const bool halt : {false, true}) {
    SCOPED_TRACE(halt ? "a halt" : "a Ctrl-C");
    Site site(2, 2, 10, Rules([](fleet::RolloutRules& r) {
                r.maxFailed = 1;
                r.attempts = 2;
                r.retryAfterSeconds = 20;
              }));
    site.Pump(3);
    NotListed(site, "A");
    site.Pump(3);
    EXPECT_TRUE(site.Get("A").Retrying());
    if (halt) {
      FailsAfterItBegan(site, "B");
    } else {
      site.console.interrupts = 1;
    }
    site.Pump(3);
    if (!halt) {
      Completes(site, "B");
      site.Pump(3);
    }
    site.clock.now += 20000;
    site.Pump(3);
    EXPECT_TRUE(site.queue->Done());
    EXPECT_EQ(site.Get("A").outcome.exit, halt ? kExitSkipped : kExitInterrupted);
    EXPECT_EQ(site.Get("A").attempts.size(), 1u);
    EXPECT_EQ(site.members.launched, (Macs{"A", "B"}));
  }
}

}  // namespace
