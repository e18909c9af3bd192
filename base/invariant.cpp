/*
 * Reports a broken invariant on stderr, flushes it so the message is written, then aborts.
 */
#include "base/invariant.h"

#include <cstdio>

namespace base {

void InvariantBroken(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "bsplift: invariant broken at %s:%d: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace base
