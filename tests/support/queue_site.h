#pragma once
// A site run's queue with members played by the test (tests/support/scripted_members.h), under a
// clock that moves only when the test moves it: the fixture of the queue's tests and of the
// rollout's rules. Controllers are named "A", "B", ...
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fleet/member_event.h"
#include "fleet/member_queue.h"
#include "fleet/outcome.h"
#include "fleet/rollout.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_console.h"
#include "tests/support/scripted_members.h"

namespace testing_support {

using fleet::ControllerRun;
using fleet::EventKind;
using fleet::MemberEvent;
using Macs = std::vector<std::string>;

inline constexpr uint16_t kRelayPort = 40000;

inline std::string Line(const MemberEvent& event) { return fleet::EncodeEvent(event) + "\n"; }

inline std::string Event(EventKind kind) {
  MemberEvent event;
  event.event = kind;
  return Line(event);
}

inline std::string LogEvent(const std::string& line) {
  MemberEvent event;
  event.event = EventKind::Log;
  event.line = line;
  return Line(event);
}

inline std::string FileEvent(const std::string& path, const std::string& verdict) {
  MemberEvent event;
  event.event = EventKind::File;
  event.path = path;
  event.verdict = verdict;
  return Line(event);
}

inline std::string ResultEvent(int code, const std::string& words, std::vector<fleet::FileVerdict> files = {}) {
  MemberEvent event;
  event.event = EventKind::Result;
  event.exit = code;
  event.result = words;
  event.files = std::move(files);
  return Line(event);
}

// What a view is told, one entry a call: "started MAC", "log MAC line", "progress MAC",
// "box MAC text", "ended MAC code".
class Recorder : public fleet::SiteObserver {
 public:
  void OnStarted(const ControllerRun& run) override { calls.push_back("started " + run.mac); }
  void OnLogLine(const ControllerRun& run, const std::string& line) override {
    calls.push_back("log " + run.mac + " " + line);
  }
  void OnProgress(const ControllerRun& run) override { calls.push_back("progress " + run.mac); }
  void OnBox(const ControllerRun& run, const std::string& text) override { calls.push_back("box " + run.mac + " " + text); }
  void OnEnded(const ControllerRun& run) override {
    calls.push_back("ended " + run.mac + " " + std::to_string(run.outcome.exit));
  }
  void OnHalted(const fleet::Halt& halt) override { calls.push_back("halted " + halt.reason); }

  Macs With(const std::string& lead) const {
    Macs found;
    for (const std::string& call : calls) {
      if (call.rfind(lead, 0) == 0) found.push_back(call);
    }
    return found;
  }

  Macs calls;
};

// A site of controllers named "A", "B", ... whose members the test plays.
class Site {
 public:
  Site(size_t count, uint32_t parallel, uint32_t waitSeconds = 10, fleet::RolloutRules rules = {})
      : parallelLimit(parallel) {
    std::vector<ControllerRun> runs;
    for (size_t i = 0; i < count; ++i) {
      ControllerRun run;
      run.mac = std::string(1, char('A' + i));
      runs.push_back(run);
    }
    queue = std::make_unique<fleet::MemberQueue>(
        runs, parallel, fleet::MemberCommand{"/proc/self/exe", "bsplift", waitSeconds, "/srv/payload"}, kRelayPort,
        &recorder, rules);
  }

  // Pumps as the parent's loop does, `times` times, checking the limit each time.
  void Pump(int times = 1) {
    for (int i = 0; i < times; ++i) {
      queue->Pump();
      EXPECT_LE(queue->RunningCount(), parallelLimit);
    }
    EXPECT_LE(members.mostAlive, parallelLimit) << "no more member processes than --parallel at any time";
  }
  // Ends a member with a result.
  void Finish(const std::string& mac, int code, const std::string& words) {
    members[mac].Write(ResultEvent(code, words));
    members[mac].End(code);
  }
  const ControllerRun& Get(const std::string& mac) const {
    for (const ControllerRun& controller : queue->Controllers()) {
      if (controller.mac == mac) return controller;
    }
    ADD_FAILURE() << "no controller " << mac;
    return queue->Controllers().front();
  }
  Macs Running() const {
    Macs macs;
    for (const ControllerRun& controller : queue->Controllers()) {
      if (controller.state == ControllerRun::State::Running) macs.push_back(controller.mac);
    }
    return macs;
  }
  int ExitCode() const {
    std::vector<fleet::Outcome> outcomes;
    for (const ControllerRun& controller : queue->Controllers()) outcomes.push_back(controller.outcome);
    return fleet::FirstNonZero(outcomes);
  }

  testing_support::FakeClock clock;
  testing_support::FakeConsole console;
  testing_support::ScriptedMembers members;
  size_t parallelLimit = 0;
  Recorder recorder;
  std::unique_ptr<fleet::MemberQueue> queue;
};

}  // namespace testing_support
