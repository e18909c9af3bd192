#include "cli/controller_check.h"

#include <memory>
#include <ostream>

#include "app/session_start.h"
#include "cli/dialog_view.h"
#include "cli/failure_text.h"
#include "discovery/mac_text.h"
#include "net/server.h"
#include "platform/address_text.h"
#include "support/format.h"
#include "support/system_types.h"
#include "support/vrfile.h"
#include "upgrade/plan.h"

namespace {

// Compares one planned copy as the upgrade's own copy step does before it sends, and sends nothing.
FileCheck CheckFile(CCopyFile& copy, const DeviceRecord& device) {
  FileCheck check;
  check.path = copy.RemotePath();
  // This PC as the target: the upgrade copies every file through the file system, without asking.
  if (device.type == kLocalMachineType) {
    check.state = FileState::CopiedLocally;
    check.comparison.localSize = copy.fileSize;
    return check;
  }
  CVRFile file(copy.LocalPath());
  if (!file.Open(CVRFile::kModeRead, 0, 0, 0)) {
    check.state = FileState::Unreadable;
    return check;
  }
  check.comparison = copy.CompareWithController(file, file.GetLength());
  check.state = ComparedState(check.comparison);
  return check;
}

bool SessionUp() {
  CVRServer* server = GetServer();
  return server && server->IsConnected();
}

}  // namespace

std::array<int, kFileStates> StateCounts(const ControllerCheck& check) {
  std::array<int, kFileStates> counts{};
  for (const FileCheck& file : check.files) ++counts[size_t(file.state)];
  return counts;
}

ControllerCheck CheckController(DeviceRecord record, CheckListener& listener, Console& console) {
  ControllerCheck check;
  check.mac = ShownMac(record.macText);
  const std::string target = platform::EndpointText(record.address, record.port);
  StartFailure furthest = StartFailure::None;
  check.identified = ConnectUnderStartLogins(record, &check.systemText, &furthest) == 1;
  // With the type and subtype the system information gave: the plan is made from them.
  check.record.emplace(record);
  if (!check.identified) {
    check.code = kExitNoUpgrade;
    check.error = StartFailureText(furthest, target);
    *console.err << "bsplift: " << check.mac << ": " << check.error << '\n';
    listener.Header(check);
    return check;
  }
  listener.Header(check);
  const std::vector<std::unique_ptr<CCopyFile>> plan = PlanFileCopies(record);
  check.planned = plan.size();
  for (const std::unique_ptr<CCopyFile>& copy : plan) {
    if (!SessionUp()) break;
    FileCheck file = CheckFile(*copy, record);
    // No answer because the connection went meanwhile says nothing of the controller's copy.
    if (!SessionUp() && !file.comparison.answered && file.state == FileState::Missing) break;
    check.files.push_back(file);
    listener.File(check.files.back());
  }
  CloseServer();
  check.code = kExitCompleted;
  for (const FileCheck& file : check.files) {
    if (file.state != FileState::Unchanged) check.code = kExitFailed;
  }
  if (check.files.size() < check.planned) {
    check.code = kExitNoUpgrade;
    check.error = Format("the controller closed the connection after %zu of %zu files", check.files.size(),
                         check.planned);
    *console.err << "bsplift: " << check.mac << ": " << check.error << '\n';
  }
  listener.Closing(check);
  return check;
}

ControllerCheck NotListedCheck(const std::string& mac, uint32_t waitSeconds) {
  ControllerCheck check;
  check.mac = mac;
  check.code = kExitNotListed;
  check.error = NotListedWords(waitSeconds);
  return check;
}
