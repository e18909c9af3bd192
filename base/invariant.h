#pragma once
// A cheap check of a condition that must never be false whatever the peer, the user or the OS do
// (a buffer's marks in order, a table within its bounds). Broken, it says where on stderr and
// aborts: going on would read or write the wrong memory. Checked in debug builds and in the
// sanitizer and fuzzing builds (BSPLIFT_CHECKED); a release build leaves it out.
#include <cstdlib>

namespace base {

[[noreturn]] void InvariantBroken(const char* condition, const char* file, int line);

}  // namespace base

#if !defined(NDEBUG) || defined(BSPLIFT_CHECKED)
#define BSPLIFT_INVARIANT(condition) \
  ((condition) ? void(0) : ::base::InvariantBroken(#condition, __FILE__, __LINE__))
#else
#define BSPLIFT_INVARIANT(condition) void(0)
#endif
