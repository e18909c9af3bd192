#pragma once
// The site run's queue of members: at most `parallel` member processes at a time (and at most
// kMaxMembersListing of them not yet listed), the next started as soon as one ends or lists, in the
// order given and by the rollout's rules (fleet/rollout.h): canaries first, each soaked until it
// is listed again; a halt once a canary does not count or too many failed; another try, at the
// end of the queue, for a controller whose upgrade never began. Each member's event stream is read
// into its controller's run, through a bounded line reader (a line that is no event is passed
// over). A member that stays silent longer than its longest silent step allows, or writes a line
// beyond the reader's bound, is ended. Never blocks: the caller pumps it between waits, tells it
// which soaking canaries were heard, and is told what changed through an observer.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fleet/controller_run.h"
#include "fleet/line_reader.h"
#include "fleet/member_command.h"
#include "fleet/rollout.h"
#include "platform/process.h"

namespace fleet {

// Members started that have not listed their controller yet, at most. Each one's listing wait runs
// from its own start, and a start costs the loading of a whole process: on a PC of two cores, a
// few hundred members started at once load for seconds, and the listing waits of the first ones
// run out meanwhile. The link, not the starts, bounds a site run, so holding the rest back until
// these are listed costs no time (measured with bench/run-fleet: see bench/README.md).
inline constexpr size_t kMaxMembersListing = 16;

// The longest line of a member's standard error taken, and what is kept of it per member.
inline constexpr size_t kMaxMemberErrorLineBytes = 4096;
inline constexpr size_t kMaxMemberErrorBytes = 16 * 1024;

// What a view of a site run is told; each call after the run's state changed.
class SiteObserver {
 public:
  virtual ~SiteObserver() = default;
  virtual void OnStarted(const ControllerRun&) {}
  virtual void OnLogLine(const ControllerRun&, const std::string&) {}
  // Its listing, its bars or its state moved.
  virtual void OnProgress(const ControllerRun&) {}
  // A message box the member showed, with its text.
  virtual void OnBox(const ControllerRun&, const std::string&) {}
  virtual void OnEnded(const ControllerRun&) {}
  // No further controller starts: those queued were skipped (each told through OnEnded first).
  virtual void OnHalted(const Halt&) {}
};

class MemberQueue {
 public:
  // Members are started with `command`, their discovery through the relay at `relayPort`.
  // `observer` is borrowed and may be null.
  // Controllers already ended (carried over from an earlier run) take no part.
  MemberQueue(std::vector<ControllerRun> controllers, uint32_t parallel, MemberCommand command, uint16_t relayPort,
              SiteObserver* observer, RolloutRules rules = {});
  // Ends the members still running (their processes are killed).
  ~MemberQueue();
  MemberQueue(const MemberQueue&) = delete;
  MemberQueue& operator=(const MemberQueue&) = delete;

  // Reads what the members wrote, ends the runs of members that ended (or hung), settles the
  // soaking canaries, then starts what may start; none once an interrupt was counted or the
  // rollout halted.
  void Pump();
  bool Done() const;
  // The first interrupt: no member starts any more (those left are skipped), and each running one
  // is asked through its lifeline to stop after its current step.
  void Interrupt();
  bool Interrupted() const { return interrupted; }
  // The second: every running member is ended at once; one whose upgrade began has an unknown
  // outcome, the others are skipped.
  void Abort();
  bool Aborted() const { return aborted; }
  // Why no further controller starts, once that is so.
  const std::optional<Halt>& Halted() const { return halt; }

  // The soaking canaries whose soak is over, as their runs name them: each counts once an answer
  // of it is heard (Heard); the caller sends the probes.
  std::vector<std::string> Watched() const;
  // An answer from this controller was heard (after the caller began probing for it).
  void Heard(const std::string& mac);

  const std::vector<ControllerRun>& Controllers() const { return runs; }
  size_t RunningCount() const;
  // Running members that have not listed their controller yet.
  size_t ListingCount() const;
  // When the first member started (wall clock, ms); 0 while none has.
  int64_t FirstStarted() const { return firstStarted; }
  // What members wrote on their standard error, "MAC: line", in the order read; taken once.
  std::vector<std::string> TakeErrors();

 private:
  struct Member {
    std::unique_ptr<platform::ChildProcess> process;
    LineReader events{kMaxEventLineBytes};
    LineReader errors{kMaxMemberErrorLineBytes};
    size_t errorBytes = 0;
    bool listed = false;  // it listed its controller
    bool gotResult = false;
    bool outputClosed = false;
    bool errorsClosed = false;
    uint32_t lastHeardTick = 0;
    std::string endedWhy;  // set when the parent ended it: why, for its outcome
    uint32_t soakUntilTick = 0;  // a soaking canary is looked for from then on
    bool heard = false;          // ...and was heard
  };

  void Start(size_t index);
  // The first queued run that may start now, by the rules; runs.size() when none may.
  size_t NextToStart() const;
  bool CanariesPending() const;
  void Read(size_t index);
  void ReadErrors(size_t index);
  void Apply(ControllerRun& run, Member& member, const MemberEvent& event);
  // Kills a member that is still running, with the reason its outcome gives.
  void EndMember(size_t index, const std::string& why);
  void End(size_t index, int processCode);
  // A try ended: queued again, soaked, or the run ended.
  void Finish(size_t index, Outcome outcome);
  void Soak();
  void EndWith(ControllerRun& run, Outcome outcome);
  // Counts a run's final end against the rules, and halts when one says so.
  void Weigh(const ControllerRun& run);
  void HaltWith(const std::string& reason);
  void Note(ControllerRun& run, const std::string& line);

  std::vector<ControllerRun> runs;
  std::vector<Member> members;
  uint32_t parallel;
  MemberCommand command;
  uint16_t relayPort;
  uint32_t silenceLimitMs;
  SiteObserver* observer;
  RolloutRules rules;
  std::deque<size_t> order;  // the runs still to start, in turn
  size_t failed = 0;
  std::optional<Halt> halt;
  bool interrupted = false;
  bool aborted = false;
  int64_t firstStarted = 0;
  std::vector<std::string> errors;
};

}  // namespace fleet
