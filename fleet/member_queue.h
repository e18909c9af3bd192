#pragma once
// The site run's queue of members: at most `parallel` member processes at a time (and at most
// kMaxMembersListing of them not yet listed), the next started as soon as one ends or lists, in the
// order given; each member's event stream read into its controller's
// run, through a bounded line reader (a line that is no event is passed over). A member that stays
// silent longer than its longest silent step allows, or writes a line beyond the reader's bound, is
// ended. Never blocks: the caller pumps it between
// waits, and is told what changed through an observer.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fleet/controller_run.h"
#include "fleet/line_reader.h"
#include "fleet/member_command.h"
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
};

class MemberQueue {
 public:
  // Members are started with `command`, their discovery through the relay at `relayPort`.
  // `observer` is borrowed and may be null.
  MemberQueue(std::vector<ControllerRun> controllers, uint32_t parallel, MemberCommand command, uint16_t relayPort,
              SiteObserver* observer);
  // Ends the members still running (their processes are killed).
  ~MemberQueue();
  MemberQueue(const MemberQueue&) = delete;
  MemberQueue& operator=(const MemberQueue&) = delete;

  // Reads what the members wrote, ends the runs of members that ended (or hung), then starts what
  // may start; none once an interrupt was counted.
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
  };

  void Start(size_t index);
  void Read(size_t index);
  void ReadErrors(size_t index);
  void Apply(ControllerRun& run, Member& member, const MemberEvent& event);
  // Kills a member that is still running, with the reason its outcome gives.
  void EndMember(size_t index, const std::string& why);
  void End(size_t index, int processCode);
  void EndWith(ControllerRun& run, Outcome outcome);

  std::vector<ControllerRun> runs;
  std::vector<Member> members;
  uint32_t parallel;
  MemberCommand command;
  uint16_t relayPort;
  uint32_t silenceLimitMs;
  SiteObserver* observer;
  size_t next = 0;  // the first controller not started yet
  bool interrupted = false;
  bool aborted = false;
  int64_t firstStarted = 0;
  std::vector<std::string> errors;
};

}  // namespace fleet
