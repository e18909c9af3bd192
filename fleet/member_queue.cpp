/*
 * Runs a site's upgrade as a queue of member processes, each one this program again on one
 * controller, with retries, canaries and halting. Pump reads each running member's errors and
 * events and checks for Ctrl-C and silence. It then moves canaries out of soaking and starts runs
 * from order while fewer than parallel run and fewer than kMaxMembersListing still await their
 * listing. When a member ends, Finish chooses among another try, soaking a canary until Heard
 * reports it listed again, and ending the run; Weigh then counts failures and may halt the rest.
 * runs and members share indices.
 */
#include "fleet/member_queue.h"

#include <algorithm>

#include "discovery/mac_text.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "support/format.h"

namespace fleet {
namespace {

// "... after <what the controller's log said last>": what is known of how far an upgrade got.
std::string LastSeen(const ControllerRun& run) {
  return run.log.empty() ? "; its log was empty" : "; its log last said: " + run.log.back();
}

// Whether a tick has come (ticks wrap around after 49 days).
bool Reached(uint32_t tick) { return int32_t(platform::GetTickCount() - tick) >= 0; }

// A controller's name in what the rollout says of it: as the device list shows it, once known.
std::string ShownName(const ControllerRun& run) { return run.listing ? run.listing->mac : run.mac; }

}  // namespace

MemberQueue::MemberQueue(std::vector<ControllerRun> controllers, uint32_t parallel, MemberCommand command,
                         uint16_t relayPort, SiteObserver* observer, RolloutRules rules)
    : runs(std::move(controllers)),
      members(runs.size()),
      parallel(parallel == 0 ? 1 : parallel),
      command(std::move(command)),
      relayPort(relayPort),
      silenceLimitMs(MemberSilenceLimitMs(this->command.waitSeconds)),
      observer(observer),
      rules(rules) {
  // Zero attempts would allow no try at all, so at least one is made.
  if (this->rules.attempts == 0) this->rules.attempts = 1;
  uint32_t canaries = 0;
  // Only runs still Queued here enter order and can be canaries; the first rules.canary of them
  // are marked. Example: canary 2 with runs Queued, Ended, Queued, Queued marks indexes 0 and 2.
  for (size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].state != ControllerRun::State::Queued) continue;
    runs[i].canary = canaries < this->rules.canary;
    canaries += runs[i].canary ? 1 : 0;
    order.push_back(i);
  }
}

// Each member whose process is still held is killed; the runs are left as they are.
MemberQueue::~MemberQueue() {
  for (Member& member : members) {
    if (member.process) member.process->Kill();
  }
}

size_t MemberQueue::RunningCount() const {
  size_t running = 0;
  for (const ControllerRun& run : runs) running += run.state == ControllerRun::State::Running ? 1 : 0;
  return running;
}

size_t MemberQueue::ListingCount() const {
  size_t listing = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    // A running member counts as listing until its Listed event arrives, and Pump limits these
    // separately from running ones.
    listing += runs[i].state == ControllerRun::State::Running && !members[i].listed ? 1 : 0;
  }
  return listing;
}

bool MemberQueue::Done() const {
  for (const ControllerRun& run : runs) {
    if (run.state != ControllerRun::State::Ended) return false;
  }
  return true;
}

std::vector<std::string> MemberQueue::TakeErrors() {
  std::vector<std::string> taken;
  // The swap hands out the errors gathered since the last call and leaves the list empty.
  taken.swap(errors);
  return taken;
}

void MemberQueue::Interrupt() {
  if (interrupted) return;
  interrupted = true;
  // With order emptied, NextToStart finds nothing, so no queued run can start.
  order.clear();
  for (size_t i = 0; i < runs.size(); ++i) {
    ControllerRun& run = runs[i];
    if (run.state == ControllerRun::State::Queued) {
      // A controller waiting for another try too: the try will not come.
      EndWith(run, SkippedAfterInterrupt());
    } else if (run.state == ControllerRun::State::Soaking) {
      // Its upgrade completed; nothing waits for it to count any more.
      Note(run, "canary: no longer watched for, the run was stopped");
      EndWith(run, run.outcome);
    } else if (run.state == ControllerRun::State::Running && members[i].process) {
      // Running members are asked to stop, not killed. Their runs end through Read and End once
      // their processes exit.
      members[i].process->AskToStop();
    }
  }
}

void MemberQueue::Abort() {
  // Interrupt runs first and does nothing when already interrupted; aborted makes a second Abort
  // kill nothing more.
  Interrupt();
  if (aborted) return;
  aborted = true;
  for (size_t i = 0; i < runs.size(); ++i) {
    // EndMember only kills. The run ends later in Read, once output has closed and the process has
    // exited, with this text as its reason.
    if (runs[i].state == ControllerRun::State::Running) EndMember(i, "stopped at once by a second interrupt");
  }
}

void MemberQueue::Pump() {
  for (size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].state == ControllerRun::State::Running) Read(i);
  }
  // A Ctrl-C counted since the last look stops the queue before another member can start: a
  // member started now would not have heard it.
  if (!interrupted && platform::InterruptRequested()) Interrupt();
  // Soak runs before starting, so in the same Pump a canary that counted lets the rest start, and
  // one that failed halts them first.
  Soak();
  while (!interrupted && !halt && RunningCount() < parallel && ListingCount() < kMaxMembersListing) {
    const size_t index = NextToStart();
    if (index == runs.size()) break;
    // The started index leaves order; a retry re-enters at the end, in Finish.
    order.erase(std::find(order.begin(), order.end(), index));
    Start(index);
  }
}

bool MemberQueue::CanariesPending() const {
  for (const ControllerRun& run : runs) {
    // A canary stays pending while Running, Soaking or Queued for another try; only Ended releases
    // the others.
    if (run.canary && run.state != ControllerRun::State::Ended) return true;
  }
  return false;
}

size_t MemberQueue::NextToStart() const {
  // While a canary has not counted, only canaries start (one tried again goes before the rest).
  const bool canariesOnly = CanariesPending();
  for (size_t index : order) {
    const ControllerRun& run = runs[index];
    if (run.state != ControllerRun::State::Queued || (canariesOnly && !run.canary)) continue;
    // A retry still waiting is passed over, so another eligible run later in order may start
    // first.
    if (run.Retrying() && !Reached(run.notBeforeTick)) continue;
    return index;
  }
  // runs.size() means nothing may start now, and it ends Pump's loop.
  return runs.size();
}

void MemberQueue::Start(size_t index) {
  ControllerRun& run = runs[index];
  // Member is reset for each try, so a retry gets a fresh reader, no result and fresh ticks. The
  // run's log and attempts carry over.
  members[index] = Member{};
  Member& member = members[index];
  run.state = ControllerRun::State::Running;
  run.began = false;
  run.files.clear();
  run.total = run.item = 0;
  run.started = platform::SystemTimeMs();
  run.startTick = platform::GetTickCount();
  // firstStarted keeps the first try's start for the whole run; 0 means none has started yet.
  if (firstStarted == 0) firstStarted = run.started;
  std::string error;
  member.process = platform::StartChild(command.program, MemberArguments(command, run.mac, relayPort), &error);
  // The silence clock starts at launch, so a member that never writes is still caught.
  member.lastHeardTick = platform::GetTickCount();
  if (!member.process) {
    // A failed launch ends the try through Finish at once; began is false, so it may be tried
    // again.
    Finish(index, Outcome{kExitFailed, "no member process: " + error});
    return;
  }
  if (observer) observer->OnStarted(run);
}

void MemberQueue::ReadErrors(size_t index) {
  Member& member = members[index];
  if (member.errorsClosed) return;
  std::string chunk;
  member.errorsClosed = member.process->ReadErrors(&chunk) == 0;
  if (!chunk.empty()) member.lastHeardTick = platform::GetTickCount();
  member.errors.Feed(chunk);
  std::string line;
  while (member.errors.TakeLine(&line)) {
    // Lines past the limit are still taken off the reader, which keeps the pipe draining. Example:
    // with 90 of 100 bytes kept, a 20-byte line is kept with the note and every later line is
    // dropped.
    if (member.errorBytes >= kMaxMemberErrorBytes) continue;
    member.errorBytes += line.size();
    errors.push_back(runs[index].mac + ": " +
                     (member.errorBytes >= kMaxMemberErrorBytes ? line + " (and more, not kept)" : line));
  }
}

void MemberQueue::Read(size_t index) {
  Member& member = members[index];
  ControllerRun& run = runs[index];
  ReadErrors(index);
  if (!member.outputClosed) {
    std::string chunk;
    member.outputClosed = member.process->ReadOutput(&chunk) == 0;
    // Only output that arrived resets the silence clock; an empty read leaves it.
    if (!chunk.empty()) member.lastHeardTick = platform::GetTickCount();
    member.events.Feed(chunk);
    std::string line;
    while (member.events.TakeLine(&line)) {
      MemberEvent event;
      if (DecodeEvent(line, &event)) Apply(run, member, event);
    }
    // A broken reader takes no more events, so the member is killed; endedWhy keeps the first
    // reason given.
    if (member.events.IsBroken() && member.endedWhy.empty()) {
      EndMember(index, "its member wrote a line of more than " + std::to_string(kMaxEventLineBytes) + " bytes");
    }
  }
  if (member.endedWhy.empty() && platform::MsSince(member.lastHeardTick) > silenceLimitMs) {
    EndMember(index, "its member wrote nothing for " + std::to_string(silenceLimitMs / 1000) + " s");
  }
  int code = 0;
  // One last read of standard error after exit keeps the lines written just before it.
  if (member.outputClosed && member.process->Exited(&code)) {
    ReadErrors(index);
    End(index, code);
  }
}

void MemberQueue::Apply(ControllerRun& run, Member& member, const MemberEvent& event) {
  switch (event.event) {
    case EventKind::Listed:
      member.listed = true;
      run.listing = event.listing;
      break;
    case EventKind::Started:
      run.began = true;
      break;
    case EventKind::Log:
      run.AddLog(event.line);
      if (observer) observer->OnLogLine(run, event.line);
      return;
    case EventKind::Bars:
      run.total = event.total;
      run.item = event.item;
      break;
    case EventKind::Box:
      if (observer) observer->OnBox(run, event.text);
      return;
    case EventKind::File:
      // File events build the list as the upgrade goes; Start clears it, and a Result replaces it
      // with the member's final list.
      run.files.push_back(FileVerdict{event.path, event.verdict});
      return;
    case EventKind::Verify: {
      // A Verify for a path with no File entry yet is dropped; otherwise the first entry with that
      // path is updated.
      auto file = std::find_if(run.files.begin(), run.files.end(), [&](const FileVerdict& f) { return f.path == event.path; });
      if (file != run.files.end()) file->verify = event.verify;
      return;
    }
    case EventKind::Result:
      member.gotResult = true;
      run.outcome = Outcome{event.exit, event.result};
      run.files = event.files;
      return;
  }
  // Only Listed, Started and Bars reach OnProgress.
  if (observer) observer->OnProgress(run);
}

void MemberQueue::EndMember(size_t index, const std::string& why) {
  Member& member = members[index];
  // When there is no process or a reason already stands, the first reason is kept and Kill is not
  // repeated.
  if (!member.process || !member.endedWhy.empty()) return;
  member.endedWhy = why;
  member.process->Kill();
}

void MemberQueue::End(size_t index, int processCode) {
  Member& member = members[index];
  ControllerRun& run = runs[index];
  member.process.reset();
  const std::string why = !member.endedWhy.empty()
                              ? member.endedWhy
                              : "its member process ended without a result (exit " + std::to_string(processCode) + ")";
  // The order of precedence is a result, then an upgrade that began, then an interrupt, and only
  // then failure.
  if (member.gotResult) {
    Finish(index, run.outcome);
  } else if (run.began) {
    // Nobody knows how far the controller got: neither completed, nor failed, nor skipped.
    Finish(index, Outcome{kExitOutcomeUnknown, "outcome unknown: " + why + LastSeen(run)});
  } else if (interrupted) {
    // Stopped before its upgrade began, as a Ctrl-C ends a single one that waits for its line.
    Finish(index, SkippedAfterInterrupt());
  } else {
    Finish(index, Outcome{kExitFailed, "failed: " + why});
  }
}

void MemberQueue::Finish(size_t index, Outcome outcome) {
  ControllerRun& run = runs[index];
  run.ended = platform::SystemTimeMs();
  run.elapsedMs = platform::MsSince(run.startTick);
  run.outcome = outcome;
  // Each try is recorded, including ones that will be retried.
  run.attempts.push_back(Attempt{run.started, run.ended, outcome});
  // Decided by what the member said, not by its code: a try whose upgrade never began left the
  // controller as it was, and may be made again; one that began may have left it rebooting.
  const bool tryAgain = !run.began && !interrupted && !halt && outcome.exit != kExitInterrupted &&
                        run.attempts.size() < rules.attempts;
  // Example: with 3 attempts, a try that never began is queued again twice; after the third, 3 < 3
  // is false and the run ends.
  if (tryAgain) {
    run.state = ControllerRun::State::Queued;
    // notBeforeTick may wrap; Reached compares it as a signed difference.
    run.notBeforeTick = platform::GetTickCount() + rules.retryAfterSeconds * 1000;
    order.push_back(index);
    Note(run, Format("bsplift: attempt %zu of %u ended before its upgrade began (%s); trying again in %u s",
                     run.attempts.size(), rules.attempts, outcome.result.c_str(), rules.retryAfterSeconds));
    if (observer) observer->OnProgress(run);
    return;
  }
  // A completed canary is not ended yet: it must be listed again after canarySoakSeconds before
  // the others may start.
  if (run.canary && outcome.exit == kExitCompleted && !interrupted) {
    run.state = ControllerRun::State::Soaking;
    members[index].soakUntilTick = platform::GetTickCount() + rules.canarySoakSeconds * 1000;
    Note(run, Format("bsplift: canary: completed; it counts once it is listed again, %u s from now",
                     rules.canarySoakSeconds));
    if (observer) observer->OnProgress(run);
    return;
  }
  EndWith(run, outcome);
  // EndWith comes first, so Weigh sees the final outcome and a halt can skip the runs still
  // queued.
  Weigh(run);
}

std::vector<std::string> MemberQueue::Watched() const {
  std::vector<std::string> watched;
  for (size_t i = 0; i < runs.size(); ++i) {
    // Only canaries whose soak time has passed are returned, the same ones Heard accepts.
    if (runs[i].state == ControllerRun::State::Soaking && Reached(members[i].soakUntilTick)) watched.push_back(runs[i].mac);
  }
  return watched;
}

void MemberQueue::Heard(const std::string& mac) {
  for (size_t i = 0; i < runs.size(); ++i) {
    const bool looking = runs[i].state == ControllerRun::State::Soaking && Reached(members[i].soakUntilTick);
    // MACs are compared normalized, so different text forms of one address match; a report before
    // the soak ends is ignored.
    if (looking && NormalizeMac(runs[i].mac) == NormalizeMac(mac)) members[i].heard = true;
  }
}

void MemberQueue::Soak() {
  for (size_t i = 0; i < runs.size(); ++i) {
    ControllerRun& run = runs[i];
    Member& member = members[i];
    if (run.state != ControllerRun::State::Soaking) continue;
    if (member.heard) {
      // startTick plus elapsedMs is the tick at which the upgrade ended, so this is the time since
      // it completed.
      Note(run, Format("bsplift: canary: listed again %u s after its upgrade completed",
                       platform::MsSince(run.startTick + run.elapsedMs) / 1000));
      EndWith(run, run.outcome);
      Weigh(run);
    } else if (Reached(member.soakUntilTick + kCanaryReturnLimitMs)) {
      const Outcome lost{kExitFailed, Format("failed: not listed again within %u minutes after its upgrade completed",
                                             kCanaryReturnLimitMs / 60000)};
      run.attempts.back().outcome = lost;
      // The "failed: " prefix is cut off, as the note already says "canary:".
      Note(run, "bsplift: canary: " + lost.result.substr(std::string("failed: ").size()));
      EndWith(run, lost);
      Weigh(run);
    }
  }
}

void MemberQueue::Weigh(const ControllerRun& run) {
  const int code = run.outcome.exit;
  // Skipped and interrupted runs are not failures; outcome unknown and not verified are.
  const bool failure = code != kExitCompleted && code != kExitSkipped && code != kExitInterrupted;
  failed += failure ? 1 : 0;
  // Any canary end other than completed or interrupted halts the rollout, outcome unknown
  // included.
  if (run.canary && code != kExitCompleted && code != kExitInterrupted) {
    HaltWith("canary " + ShownName(run) + " did not complete");
  }
  // A maxFailed of 0 sets no limit. Example: with maxFailed 2, the second failure halts.
  if (rules.maxFailed != 0 && failed >= rules.maxFailed) HaltWith(Format("%u controllers failed", rules.maxFailed));
}

void MemberQueue::HaltWith(const std::string& reason) {
  // The first halt reason stands, and after an interrupt the queue is already stopped.
  if (halt || interrupted) return;
  halt = Halt{reason, platform::SystemTimeMs()};
  order.clear();
  for (ControllerRun& run : runs) {
    // Only Queued runs are skipped, retries included; running members finish and soaking canaries
    // still count.
    if (run.state == ControllerRun::State::Queued) EndWith(run, Outcome{kExitSkipped, "skipped: " + reason});
  }
  if (observer) observer->OnHalted(*halt);
}

void MemberQueue::Note(ControllerRun& run, const std::string& line) {
  run.AddLog(line);
  if (observer) observer->OnLogLine(run, line);
}

// Times are not set here; Finish set them for runs that ran, and skipped runs keep none.
void MemberQueue::EndWith(ControllerRun& run, Outcome outcome) {
  run.state = ControllerRun::State::Ended;
  run.outcome = std::move(outcome);
  if (observer) observer->OnEnded(run);
}

}  // namespace fleet
