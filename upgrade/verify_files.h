#pragma once
// The step of an upgrade with --verify, between making the files executable and starting the
// upgrade script: reads back the size and byte sum of every file of the plan from the controller,
// as the copy step asks before it sends. The script is the point of no return; a file that did not
// arrive as it is here fails the step, so the script never starts and the controller keeps its
// board support package.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "upgrade/copy_file.h"
#include "upgrade/file_state.h"
#include "upgrade/update_proc.h"

// Logged instead of a read-back when this PC is the target: its copies go through the file system.
inline constexpr const char* kNotVerifiedLocally = "Files not verified: they were copied on this PC";

class CVerifyFiles : public CUpdateProc {
 public:
  // `copies`: the plan's files, made as its copy steps are (only their paths and comparison are
  // used; they are never run).
  explicit CVerifyFiles(std::vector<std::unique_ptr<CCopyFile>> copies) : copies(std::move(copies)) {}

  // One log line per file, then the counts. Fails when a file is not unchanged (after reading back
  // every file), or at the first read-back that fails; then tells the dialog why.
  int Run(CUpdateDlg* dialog) override;

  const std::vector<std::unique_ptr<CCopyFile>>& Copies() const { return copies; }

 private:
  // The controller's copy of one file, with the comparison behind it; none when the read-back
  // failed, and *why says why.
  std::optional<FileState> ReadBack(const CCopyFile& copy, FileComparison* comparison, std::string* why) const;
  int Fail(CUpdateDlg* dialog, const std::string& why);

  std::vector<std::unique_ptr<CCopyFile>> copies;
};
