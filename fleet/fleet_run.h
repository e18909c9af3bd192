#pragma once
// The fleet's queue: at most `parallel` member processes at a time, the next started as soon as one
// ends, in the order given; each member's event stream read into its controller's run. Never
// blocks: the caller pumps it between waits, and is told what changed through an observer.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fleet/controller_run.h"
#include "platform/process.h"

namespace fleet {

// The exit codes the fleet gives by itself, the command line's own.
struct FleetCodes {
  int failed = 1;        // a member that ended without a result, or could not be started
  int interrupted = 130;  // skipped after a Ctrl-C
};

// What a view of the fleet is told; each call after the run's state changed.
class FleetObserver {
 public:
  virtual ~FleetObserver() = default;
  virtual void OnStarted(const ControllerRun&) {}
  virtual void OnLogLine(const ControllerRun&, const std::string&) {}
  // Its listing, its bars or its state moved.
  virtual void OnProgress(const ControllerRun&) {}
  // A message box the member showed, with its text.
  virtual void OnBox(const ControllerRun&, const std::string&) {}
  virtual void OnEnded(const ControllerRun&) {}
};

class FleetRun {
 public:
  // Starts a member for the controller; null with a reason in *error when it cannot.
  using Launch = std::function<std::unique_ptr<platform::ChildProcess>(const ControllerRun&, std::string* error)>;

  // `observer` is borrowed and may be null.
  FleetRun(std::vector<ControllerRun> controllers, uint32_t parallel, FleetCodes codes, Launch launch,
           FleetObserver* observer);
  // Ends the members still running (their processes are killed).
  ~FleetRun();

  // Starts what may start, reads what the members wrote, ends the runs of members that ended.
  void Pump();
  bool Done() const;
  // The first Ctrl-C: no member starts any more (those left get `interrupted`), and each running
  // one is asked to stop after its current step.
  void Interrupt();
  bool Interrupted() const { return interrupted; }

  const std::vector<ControllerRun>& Controllers() const { return runs; }
  size_t RunningCount() const;
  // 0 when every controller completed, otherwise the first code that is not 0, in the given order.
  int ExitCode() const;

 private:
  struct Member {
    std::unique_ptr<platform::ChildProcess> process;
    std::string pending;  // output not yet a whole line
    bool gotResult = false;
    bool outputClosed = false;
  };

  void Start(size_t index);
  void Read(size_t index);
  void Apply(ControllerRun& run, Member& member, const MemberEvent& event);
  void End(size_t index, int processCode);
  void EndWith(ControllerRun& run, int code, const std::string& words);

  std::vector<ControllerRun> runs;
  std::vector<Member> members;
  uint32_t parallel;
  FleetCodes codes;
  Launch launch;
  FleetObserver* observer;
  size_t next = 0;  // the first controller not started yet
  bool interrupted = false;
};

}  // namespace fleet
