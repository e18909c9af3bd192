#pragma once
// A site's upgrade once its controllers are known and the warning answered: the relay server of the
// shared discovery, the queue of member processes, the interrupts, the record, and the loop that
// keeps them going. Whatever shows the run (the console, the windows) watches it through its
// SiteObserver and calls Step until Done. It takes its clock, files, interrupts and processes from
// the platform, so a whole run with scripted members runs in process under a simulated World.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fleet/member_queue.h"
#include "fleet/relay_server.h"
#include "fleet/site_report.h"

namespace fleet {

// The parent looks at its members' pipes at least this often: pipes cannot be waited on together
// with sockets everywhere.
inline constexpr uint32_t kMemberPollMs = 20;

struct SiteOptions {
  RunSettings settings;  // parallel, the rollout's rules, and the rest the record tells
  MemberCommand member;
  std::string reportPath;  // the run's record, rewritten as it goes; "" for none
  Payload payload;         // described once, before any member starts: what is sent is what is recorded
};

class SiteRun : private SiteObserver {
 public:
  // `observer` is borrowed and may be null.
  SiteRun(std::vector<ControllerRun> controllers, SiteOptions options, SiteObserver* observer);
  ~SiteRun() override;

  // 1 when the relay has its loopback port and the run its secret; 0 when not, and nothing can start.
  int Open() const;
  // Takes the interrupts counted since the last step (the first stops the run after each
  // member's current step, the second ends every member at once), pumps the queue and the relay,
  // rewrites the record when a controller ended, then waits up to `maxWaitMs` (less when the relay
  // is due) for the next thing to look at. Handlers do not run while it waits.
  void Step(uint32_t maxWaitMs = kMemberPollMs);
  bool Done() const { return queue.Done(); }
  // As the first interrupt would (the person pressed Stop; the terminal went away).
  void Interrupt() { queue.Interrupt(); }

  const std::vector<ControllerRun>& Controllers() const { return queue.Controllers(); }
  const MemberQueue& Queue() const { return queue; }
  MemberQueue& Queue() { return queue; }
  const RelayServer& Relay() const { return *relay; }
  // The record once more, whole, with the run's end: 1 when written (or none was asked for); 0 with
  // the reason in *error.
  int Finish(std::string* error);

 private:
  void OnStarted(const ControllerRun& run) override;
  void OnLogLine(const ControllerRun& run, const std::string& line) override;
  void OnProgress(const ControllerRun& run) override;
  void OnBox(const ControllerRun& run, const std::string& text) override;
  void OnEnded(const ControllerRun& run) override;
  void OnHalted(const Halt& halt) override;
  int WriteReport(int64_t ended, std::string* error);

  SiteOptions options;
  SiteObserver* observer;
  bool secretMade = false;
  std::unique_ptr<RelayServer> relay;  // before the queue: its members talk to it until they are gone
  MemberQueue queue;
  bool recordDue = false;
};

}  // namespace fleet
