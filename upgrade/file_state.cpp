/*
 * Turns one file's comparison with the controller into a state, and turns states into log words,
 * size details and a count summary. The `check` command and the read-back step both use these
 * words, so both report a file in the same way.
 */
#include "upgrade/file_state.h"

#include "support/format.h"

FileState ComparedState(const FileComparison& comparison) {
  if (comparison.Unchanged()) return FileState::Unchanged;
  // Unchanged is tested first. After that, a comparison with no answer or a negative remote size
  // counts as Missing. For example, remoteSize -1 gives Missing.
  if (!comparison.answered || comparison.remoteSize < 0) return FileState::Missing;
  return FileState::Differs;
}

const char* FileStateWord(FileState state) {
  switch (state) {
    case FileState::Unchanged:
      return "unchanged";
    case FileState::Differs:
      return "differs";
    case FileState::Missing:
      return "missing";
    case FileState::Unreadable:
      return "unreadable";
    case FileState::CopiedLocally:
      return "copied";
  }
  // Reached only for a value outside the five states, which gets an empty word.
  return "";
}

std::string FileStateDetail(FileState state, const FileComparison& comparison) {
  switch (state) {
    case FileState::Differs:
      return Format("%u bytes here, %d on the controller", comparison.localSize, comparison.remoteSize);
    case FileState::Unreadable:
      return "cannot be opened here";
    default:
      return Format("%u bytes here", comparison.localSize);
  }
}

std::string FileCountsText(size_t files, const std::array<int, kFileStates>& counts) {
  const int differ = counts[size_t(FileState::Differs)];
  // The verb takes an "s" only for exactly one, so the text reads "1 differs" but "2 differ".
  std::string text = Format("%zu file%s: %d unchanged, %d differ%s, %d missing", files, files == 1 ? "" : "s",
                            counts[size_t(FileState::Unchanged)], differ, differ == 1 ? "s" : "",
                            counts[size_t(FileState::Missing)]);
  // Unreadable and copied counts appear only when they are non-zero.
  if (const int unreadable = counts[size_t(FileState::Unreadable)]) text += Format(", %d unreadable here", unreadable);
  if (const int copied = counts[size_t(FileState::CopiedLocally)]) {
    text += Format(", %d copied on this PC without comparing", copied);
  }
  return text;
}
