/*
 * Reads each planned file's fate off an upgrade's final log by matching the copy step's exact log
 * lines. In a run that completed, files no line names count as sent, except the player file when
 * its warning line appears.
 */
#include "fleet/file_verdicts.h"

#include "base/ascii_case.h"
#include "upgrade/copy_file.h"

namespace fleet {
namespace {

// The copy step's own log texts.
const std::string kCheckingPrefix = "Checking File: ";
const std::string kUnchangedTail = "  CheckSum OK";
const std::string kTransferPrefix = "Transfer File: ";
const std::string kSentTail = " OK";
const std::string kPlayerWarning = std::string("WARNING: Failed to update ") + kPlayerFileName;

bool IsPlayerFile(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return base::EqualsIgnoringCase(name, kPlayerFileName);
}

}  // namespace

std::vector<FileVerdict> FileVerdicts(const std::vector<std::string>& plannedPaths, const std::vector<std::string>& log,
                                      bool completed) {
  bool playerGivenUp = false;
  for (const std::string& line : log) playerGivenUp = playerGivenUp || line == kPlayerWarning;
  std::vector<FileVerdict> verdicts;
  for (const std::string& path : plannedPaths) {
    std::string verdict = "failed";
    for (const std::string& line : log) {
      // Every line is checked and a later match overrides an earlier one, so a file checked in one
      // attempt and transferred in a later one ends as "sent".
      if (line == kCheckingPrefix + path + kUnchangedTail) verdict = "unchanged";
      if (line == kTransferPrefix + path + kSentTail) verdict = "sent";
    }
    // Example: in a completed run whose log never names BSP/X, BSP/X becomes "sent"; if the player
    // warning appeared and BSP/X is the player file, it stays "failed".
    if (verdict == "failed" && completed && !(playerGivenUp && IsPlayerFile(path))) verdict = "sent";
    verdicts.push_back(FileVerdict{path, verdict});
  }
  return verdicts;
}

}  // namespace fleet
