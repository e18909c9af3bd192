#include "upgrade/verify_files.h"

#include <array>

#include "discovery/device_record.h"
#include "net/server.h"
#include "support/format.h"
#include "support/system_types.h"
#include "support/vrfile.h"
#include "upgrade/update_dialog.h"

namespace {

bool SessionUp() {
  CVRServer* server = GetServer();
  return server && server->IsConnected();
}

}  // namespace

int CVerifyFiles::Run(CUpdateDlg* dialog) {
  started = 1;
  if (dialog->device->type == kLocalMachineType) {
    dialog->AddLog(kNotVerifiedLocally);
    finished = 1;
    return 1;
  }
  std::array<int, kFileStates> counts{};
  for (const std::unique_ptr<CCopyFile>& copy : copies) {
    FileComparison comparison;
    std::string why;
    const std::optional<FileState> state = ReadBack(*copy, &comparison, &why);
    if (!state) return Fail(dialog, why);
    ++counts[size_t(*state)];
    dialog->AddLog("Verify File: " + copy->RemotePath() + "  " + FileStateWord(*state) + ", " +
                   FileStateDetail(*state, comparison));
    // After its line: an event stream tells a file's word once the line that shows it is final.
    dialog->SetFileVerify(copy->RemotePath(), *state);
  }
  dialog->AddLog("Verified " + FileCountsText(copies.size(), counts));
  // Every file is read back before the step fails, so that one run tells all that is wrong.
  const int differ = counts[size_t(FileState::Differs)];
  const int missing = counts[size_t(FileState::Missing)];
  if (differ != 0 || missing != 0) {
    return Fail(dialog, Format("%d file%s differ%s, %d missing", differ, differ == 1 ? "" : "s", differ == 1 ? "s" : "",
                               missing));
  }
  finished = 1;
  return 1;
}

std::optional<FileState> CVerifyFiles::ReadBack(const CCopyFile& copy, FileComparison* comparison,
                                                std::string* why) const {
  const std::string path = copy.RemotePath();
  CVRFile file(copy.LocalPath());
  if (!file.Open(CVRFile::kModeRead, 0, 0, 0)) {
    *why = path + " cannot be opened here";
    return std::nullopt;
  }
  *comparison = copy.CompareWithController(file, file.GetLength());
  if (comparison->answered) return ComparedState(*comparison);
  // Unlike the copy step, which sends a file whose comparison got no answer, a read-back without
  // an answer proves nothing of the controller's copy.
  *why = SessionUp() ? Format("the controller did not tell the size and byte sum of %s within %u s", path.c_str(),
                              kCompareTimeoutMs / 1000)
                     : "the connection to the controller was lost at " + path;
  return std::nullopt;
}

int CVerifyFiles::Fail(CUpdateDlg* dialog, const std::string& why) {
  const std::string words = "not verified: " + why + "; the upgrade script was not started";
  dialog->AddLog("ERROR: " + words);
  dialog->SetNotVerified(words);
  finished = 1;
  failed = 1;
  return 0;
}
