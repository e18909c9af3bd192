#include "cli/upgrade_events.h"

#include <ostream>

#include "fleet/controller_run.h"
#include "fleet/file_verdicts.h"
#include "platform/clock.h"
#include "ui/constants.h"
#include "upgrade/copy_file.h"
#include "upgrade/plan.h"

namespace {

std::string AnswerName(int answer) {
  switch (answer) {
    case ui::IDYES:
      return "yes";
    case ui::IDNO:
      return "no";
    default:
      return "ok";
  }
}

}  // namespace

void UpgradeEvents::Listed(const DeviceRecord& record, const std::string& line) {
  plannedPaths.clear();
  for (const auto& copy : PlanFileCopies(record)) plannedPaths.push_back(copy->RemotePath());
  Write(fleet::ListedEvent(record, line));
}

void UpgradeEvents::Started() {
  started = true;
  log.clear();
  fleet::MemberEvent event;
  event.kind = fleet::EventKind::Started;
  Write(event);
}

void UpgradeEvents::Log(const std::string& line) {
  log.push_back(line);
  fleet::MemberEvent event;
  event.kind = fleet::EventKind::Log;
  event.text = line;
  Write(event);
}

void UpgradeEvents::Bars(int totalPercent, int itemPercent, bool force) {
  if (totalPercent == lastTotal && itemPercent == lastItem) return;
  if (!force && lastTotal >= 0 && platform::MsSince(lastBarsTick) < kBarsEventPeriodMs) return;
  lastTotal = totalPercent;
  lastItem = itemPercent;
  lastBarsTick = platform::GetTickCount();
  fleet::MemberEvent event;
  event.kind = fleet::EventKind::Bars;
  event.totalPercent = totalPercent;
  event.itemPercent = itemPercent;
  Write(event);
}

void UpgradeEvents::Box(const std::string& text, int answer) {
  fleet::MemberEvent event;
  event.kind = fleet::EventKind::Box;
  event.text = text;
  event.answer = AnswerName(answer);
  Write(event);
}

void UpgradeEvents::Result(int exitCode, const std::string& words, bool completed) {
  fleet::MemberEvent event;
  event.kind = fleet::EventKind::Result;
  event.exitCode = exitCode;
  event.words = words;
  if (started) event.files = fleet::FileVerdicts(plannedPaths, log, completed);
  Write(event);
}

void UpgradeEvents::Write(const fleet::MemberEvent& event) { out << fleet::EncodeEvent(event) << '\n' << std::flush; }
