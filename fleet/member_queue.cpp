#include "fleet/member_queue.h"

#include "platform/clock.h"
#include "platform/console.h"

namespace fleet {
namespace {

// "... after <what the controller's log said last>": what is known of how far an upgrade got.
std::string LastSeen(const ControllerRun& run) {
  return run.log.empty() ? "; its log was empty" : "; its log last said: " + run.log.back();
}

}  // namespace

MemberQueue::MemberQueue(std::vector<ControllerRun> controllers, uint32_t parallel, MemberCommand command,
                         uint16_t relayPort, SiteObserver* observer)
    : runs(std::move(controllers)),
      members(runs.size()),
      parallel(parallel == 0 ? 1 : parallel),
      command(std::move(command)),
      relayPort(relayPort),
      silenceLimitMs(MemberSilenceLimitMs(this->command.waitSeconds)),
      observer(observer) {}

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
  taken.swap(errors);
  return taken;
}

void MemberQueue::Interrupt() {
  if (interrupted) return;
  interrupted = true;
  for (size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].state == ControllerRun::State::Queued) {
      EndWith(runs[i], SkippedAfterInterrupt());
    } else if (runs[i].state == ControllerRun::State::Running && members[i].process) {
      members[i].process->AskToStop();
    }
  }
}

void MemberQueue::Abort() {
  Interrupt();
  if (aborted) return;
  aborted = true;
  for (size_t i = 0; i < runs.size(); ++i) {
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
  while (!interrupted && next < runs.size() && RunningCount() < parallel && ListingCount() < kMaxMembersListing) {
    if (runs[next].state == ControllerRun::State::Queued) Start(next);
    ++next;
  }
}

void MemberQueue::Start(size_t index) {
  ControllerRun& run = runs[index];
  Member& member = members[index];
  run.state = ControllerRun::State::Running;
  run.started = platform::SystemTimeMs();
  run.startTick = platform::GetTickCount();
  if (firstStarted == 0) firstStarted = run.started;
  std::string error;
  member.process = platform::StartChild(command.program, MemberArguments(command, run.mac, relayPort), &error);
  member.lastHeardTick = platform::GetTickCount();
  if (!member.process) {
    EndWith(run, Outcome{kExitFailed, "no member process: " + error});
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
    if (!chunk.empty()) member.lastHeardTick = platform::GetTickCount();
    member.events.Feed(chunk);
    std::string line;
    while (member.events.TakeLine(&line)) {
      MemberEvent event;
      if (DecodeEvent(line, &event)) Apply(run, member, event);
    }
    if (member.events.IsBroken() && member.endedWhy.empty()) {
      EndMember(index, "its member wrote a line of more than " + std::to_string(kMaxEventLineBytes) + " bytes");
    }
  }
  if (member.endedWhy.empty() && platform::MsSince(member.lastHeardTick) > silenceLimitMs) {
    EndMember(index, "its member wrote nothing for " + std::to_string(silenceLimitMs / 1000) + " s");
  }
  int code = 0;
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
      run.files.push_back(FileVerdict{event.path, event.verdict});
      return;
    case EventKind::Result:
      member.gotResult = true;
      run.outcome = Outcome{event.exit, event.result};
      run.files = event.files;
      return;
  }
  if (observer) observer->OnProgress(run);
}

void MemberQueue::EndMember(size_t index, const std::string& why) {
  Member& member = members[index];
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
  if (member.gotResult) {
    EndWith(run, run.outcome);
  } else if (run.began) {
    // Nobody knows how far the controller got: neither completed, nor failed, nor skipped.
    EndWith(run, Outcome{kExitOutcomeUnknown, "outcome unknown: " + why + LastSeen(run)});
  } else if (interrupted) {
    // Stopped before its upgrade began, as a Ctrl-C ends a single one that waits for its line.
    EndWith(run, SkippedAfterInterrupt());
  } else {
    EndWith(run, Outcome{kExitFailed, "failed: " + why});
  }
}

void MemberQueue::EndWith(ControllerRun& run, Outcome outcome) {
  run.state = ControllerRun::State::Ended;
  run.outcome = std::move(outcome);
  if (run.started != 0) {
    run.ended = platform::SystemTimeMs();
    run.elapsedMs = platform::MsSince(run.startTick);
  }
  if (observer) observer->OnEnded(run);
}

}  // namespace fleet
