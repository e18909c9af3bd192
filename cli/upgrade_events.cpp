/*
 * Writes each thing an upgrade shows as one encoded MemberEvent line through Write. Bars keeps its
 * last positions and tick to thin the bar events. Files keeps the last list of planned files, both
 * to send only changes and to supply the verdicts Result carries.
 */
#include "cli/upgrade_events.h"

#include <ostream>

#include "fleet/listing.h"
#include "platform/clock.h"
#include "ui/constants.h"
#include "upgrade/copy_file.h"
#include "upgrade/file_state.h"

namespace {

std::string AnswerName(int answer) {
  switch (answer) {
    case ui::IDYES:
      return "yes";
    case ui::IDNO:
      return "no";
    default:
      // Any other answer, such as OK, is named "ok".
      return "ok";
  }
}

}  // namespace

void UpgradeEvents::Listed(const DeviceRecord& record, const std::string& line) {
  fleet::MemberEvent event;
  event.event = fleet::EventKind::Listed;
  event.listing = fleet::ListingOf(record, line);
  Write(event);
}

void UpgradeEvents::Started() {
  started = true;
  // Verdicts of an earlier run are dropped, so they are neither taken as already reported nor put
  // into the result.
  files.clear();
  fleet::MemberEvent event;
  event.event = fleet::EventKind::Started;
  Write(event);
}

void UpgradeEvents::Log(const std::string& line) {
  fleet::MemberEvent event;
  event.event = fleet::EventKind::Log;
  event.line = line;
  Write(event);
}

void UpgradeEvents::Bars(int totalPercent, int itemPercent, bool force) {
  // Bars that have not moved are never written, even with force.
  if (totalPercent == lastTotal && itemPercent == lastItem) return;
  // The first write (lastTotal still -1) is not held back; a move 100 ms after the last write is
  // dropped unless forced.
  if (!force && lastTotal >= 0 && platform::MsSince(lastBarsTick) < kBarsEventPeriodMs) return;
  lastTotal = totalPercent;
  lastItem = itemPercent;
  lastBarsTick = platform::GetTickCount();
  fleet::MemberEvent event;
  event.event = fleet::EventKind::Bars;
  event.total = totalPercent;
  event.item = itemPercent;
  Write(event);
}

void UpgradeEvents::Box(const std::string& text, int answer) {
  fleet::MemberEvent event;
  event.event = fleet::EventKind::Box;
  event.text = text;
  event.answer = AnswerName(answer);
  Write(event);
}

void UpgradeEvents::Files(const std::vector<CUpdateDlg::PlannedFile>& now) {
  for (size_t i = 0; i < now.size(); ++i) {
    const bool decided = now[i].verdict != CopyVerdict::NotReached;
    // Compared by index with the last list: a decided verdict is written when that index is new or
    // its verdict differs from what was there.
    if (decided && !(i < files.size() && files[i].verdict == now[i].verdict)) {
      fleet::MemberEvent event;
      event.event = fleet::EventKind::File;
      event.path = now[i].path;
      event.verdict = CopyVerdictName(now[i].verdict);
      Write(event);
    }
    // verify is optional; a read-back is written when it is set and differs from the last list's
    // value at that index.
    if (now[i].verify && !(i < files.size() && files[i].verify == now[i].verify)) {
      fleet::MemberEvent event;
      event.event = fleet::EventKind::Verify;
      event.path = now[i].path;
      event.verify = FileStateWord(*now[i].verify);
      Write(event);
    }
  }
  files = now;
}

void UpgradeEvents::Result(int exitCode, const std::string& words) {
  fleet::MemberEvent event;
  event.event = fleet::EventKind::Result;
  event.exit = exitCode;
  event.result = words;
  // Before Started no file list is attached, so a run that never began reports no files.
  if (started) {
    // A file whose step never ran (the run stopped or failed before it) has no verdict: it was
    // neither sent nor did its sending fail.
    for (const CUpdateDlg::PlannedFile& file : files) {
      if (file.verdict == CopyVerdict::NotReached) continue;
      event.files.push_back(fleet::FileVerdict{file.path, CopyVerdictName(file.verdict),
                                               file.verify ? FileStateWord(*file.verify) : ""});
    }
  }
  Write(event);
}

void UpgradeEvents::Write(const fleet::MemberEvent& event) { out << fleet::EncodeEvent(event) << '\n' << std::flush; }
