#pragma once
// What the controller holds of one payload file, beside the file here, as a read-back of its size
// and byte sum finds it, and the words for it. `check` reads every file back before an upgrade, an
// upgrade with --verify reads them back after sending them: both say it in the same words.
#include <array>
#include <cstddef>
#include <string>

#include "upgrade/copy_file.h"

enum class FileState { Unchanged, Differs, Missing, Unreadable, CopiedLocally };
inline constexpr size_t kFileStates = 5;

// Unchanged, Differs or Missing: what a comparison's answer says. No answer counts as Missing, as
// it does for the copy step (which then sends the file); so does a negative size, which is how a
// controller says it holds no such file.
FileState ComparedState(const FileComparison& comparison);

// "unchanged", "differs", "missing", "unreadable", "copied".
const char* FileStateWord(FileState state);

// The sizes behind the word: "150000 bytes here", "10 bytes here, 12 on the controller" (Differs),
// "cannot be opened here" (Unreadable).
std::string FileStateDetail(FileState state, const FileComparison& comparison);

// "4 files: 1 unchanged, 2 differ, 1 missing", then only the states that occurred of the others
// (", 1 unreadable here", ", 2 copied on this PC without comparing"). `counts` is indexed by
// FileState.
std::string FileCountsText(size_t files, const std::array<int, kFileStates>& counts);
