/*
 * Drives a list of controller runs through member processes without blocking. Pump reads each
 * running member's output, decodes whole lines into events that Apply folds into the run, then
 * starts queued runs in order while fewer than `parallel` are running. A member ends once its
 * output has closed and its process has exited; End picks the outcome and EndWith stamps it and
 * tells the observer. runs and members share indices, so members[i] is the process side of
 * runs[i].
 */
#include "fleet/fleet_run.h"

#include "platform/clock.h"

namespace fleet {

FleetRun::FleetRun(std::vector<ControllerRun> controllers, uint32_t parallel, FleetCodes codes, Launch launch,
                   FleetObserver* observer)
    : runs(std::move(controllers)),
      members(runs.size()),
      parallel(parallel == 0 ? 1 : parallel),
      codes(codes),
      launch(std::move(launch)),
      observer(observer) {}

// Each member whose process is still held is killed; the runs keep whatever state they had.
FleetRun::~FleetRun() {
  for (Member& member : members) {
    if (member.process) member.process->Kill();
  }
}

size_t FleetRun::RunningCount() const {
  size_t running = 0;
  for (const ControllerRun& run : runs) running += run.state == ControllerRun::State::Running ? 1 : 0;
  return running;
}

bool FleetRun::Done() const {
  for (const ControllerRun& run : runs) {
    if (run.state != ControllerRun::State::Ended) return false;
  }
  return true;
}

int FleetRun::ExitCode() const {
  for (const ControllerRun& run : runs) {
    if (run.exitCode != 0) return run.exitCode;
  }
  return 0;
}

void FleetRun::Interrupt() {
  if (interrupted) return;
  interrupted = true;
  for (size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].state == ControllerRun::State::Queued) {
      EndWith(runs[i], codes.interrupted, "skipped after Ctrl-C");
    } else if (runs[i].state == ControllerRun::State::Running && members[i].process) {
      members[i].process->Interrupt();
    }
  }
}

void FleetRun::Pump() {
  for (size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].state == ControllerRun::State::Running) Read(i);
  }
  // next only moves forward, so each run is looked at once; one no longer Queued is passed over.
  // Example: with parallel 2 and runs 0 and 1 running, the loop waits until one of them ends.
  while (!interrupted && next < runs.size() && RunningCount() < parallel) {
    if (runs[next].state == ControllerRun::State::Queued) Start(next);
    ++next;
  }
}

void FleetRun::Start(size_t index) {
  ControllerRun& run = runs[index];
  run.state = ControllerRun::State::Running;
  run.started = std::chrono::system_clock::now();
  run.startTick = platform::GetTickCount();
  std::string error;
  members[index].process = launch(run, &error);
  if (!members[index].process) {
    EndWith(run, codes.failed, "no member process: " + error);
    return;
  }
  if (observer) observer->OnStarted(run);
}

void FleetRun::Read(size_t index) {
  Member& member = members[index];
  ControllerRun& run = runs[index];
  if (!member.outputClosed) {
    std::string chunk;
    // A read returning 0 means the stream closed; the chunk read with it is still split and
    // applied below.
    member.outputClosed = member.process->ReadOutput(&chunk) == 0;
    member.pending += chunk;
    size_t start = 0;
    // Each whole line is decoded and lines that do not decode are dropped. The unfinished tail
    // stays in pending for the next Pump.
    for (size_t end; (end = member.pending.find('\n', start)) != std::string::npos; start = end + 1) {
      MemberEvent event;
      if (DecodeEvent(member.pending.substr(start, end - start), &event)) Apply(run, member, event);
    }
    member.pending.erase(0, start);
  }
  int code = 0;
  // The run ends only once the output has closed and the process has exited, so lines written just
  // before exit are not lost.
  if (member.outputClosed && member.process->Exited(&code)) End(index, code);
}

void FleetRun::Apply(ControllerRun& run, Member& member, const MemberEvent& event) {
  switch (event.kind) {
    case EventKind::Listed:
      TakeListing(run, event);
      break;
    case EventKind::Started:
      run.upgradeBegan = true;
      break;
    case EventKind::Log:
      run.log.push_back(event.text);
      if (observer) observer->OnLogLine(run, event.text);
      // Log and Box events skip OnProgress: the observer gets the line or box call instead.
      return;
    case EventKind::Bars:
      run.totalPercent = event.totalPercent;
      run.itemPercent = event.itemPercent;
      break;
    case EventKind::Box:
      if (observer) observer->OnBox(run, event.text);
      return;
    case EventKind::Result:
      member.gotResult = true;
      run.exitCode = event.exitCode;
      run.words = event.words;
      run.files = event.files;
      return;
  }
  if (observer) observer->OnProgress(run);
}

void FleetRun::End(size_t index, int processCode) {
  Member& member = members[index];
  ControllerRun& run = runs[index];
  member.process.reset();
  // A result event takes precedence over the process code and over an interrupt: the member's own
  // code and words are kept.
  if (member.gotResult) {
    EndWith(run, run.exitCode, run.words);
  } else if (interrupted) {
    // Stopped before its upgrade began, as a Ctrl-C ends a single one that waits for its line.
    EndWith(run, codes.interrupted, "skipped after Ctrl-C");
  } else {
    EndWith(run, codes.failed, "failed: its member process ended without a result (exit " + std::to_string(processCode) + ")");
  }
}

void FleetRun::EndWith(ControllerRun& run, int code, const std::string& words) {
  run.state = ControllerRun::State::Ended;
  run.exitCode = code;
  run.words = words;
  run.ended = std::chrono::system_clock::now();
  // A run skipped before Start keeps its zero start time, so no elapsed time is taken from an
  // unset tick.
  const bool everStarted = run.started.time_since_epoch().count() != 0;
  if (everStarted) run.elapsedMs = platform::MsSince(run.startTick);
  if (observer) observer->OnEnded(run);
}

}  // namespace fleet
