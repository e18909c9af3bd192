#pragma once
// `upgrade MAC --events`: what the upgrade shows, written as the event stream
// (fleet/member_event.h), one JSON object a line on the stream given, flushed at once so that a
// reader at the other end of a pipe sees each event as it happens.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "discovery/device_record.h"
#include "fleet/member_event.h"
#include "upgrade/update_dialog.h"

// Bar positions go out at most this often; a run's other events go out as they happen.
inline constexpr uint32_t kBarsEventPeriodMs = 250;

class UpgradeEvents {
 public:
  explicit UpgradeEvents(std::ostream& out) : out(out) {}

  void Listed(const DeviceRecord& record, const std::string& line);
  void Started();
  void Log(const std::string& line);
  // Writes the bars when they moved and the last write is kBarsEventPeriodMs old; `force` writes
  // them whenever they moved (the end of a run).
  void Bars(int totalPercent, int itemPercent, bool force = false);
  void Box(const std::string& text, int answer);
  // The plan's files as the upgrade dialog holds them: a `file` event for each verdict decided
  // since the last call, a `verify` event for each file read back since then, and the list kept
  // for the result.
  void Files(const std::vector<CUpdateDlg::PlannedFile>& files);
  // The last event: the exit code, the summary's words and, when the upgrade began, each planned
  // file's verdict as its copy step decided it, with what reading it back found when it was.
  void Result(int exitCode, const std::string& words);

 private:
  void Write(const fleet::MemberEvent& event);

  std::ostream& out;
  std::vector<CUpdateDlg::PlannedFile> files;
  bool started = false;
  uint32_t lastBarsTick = 0;
  int lastTotal = -1;
  int lastItem = -1;
};
