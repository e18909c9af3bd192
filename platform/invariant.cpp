/*
 * Reports a broken invariant on stderr with its file, line and condition, then aborts.
 */
#include "platform/invariant.h"

#include <cstdio>

namespace platform {

void InvariantBroken(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "bsplift: invariant broken at %s:%d: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace platform
