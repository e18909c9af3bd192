// An invariant that breaks stops the program where it broke, in the builds that check them (debug,
// sanitizer, fuzz); a release build leaves the check out.
#include <gtest/gtest.h>

#include "base/invariant.h"

namespace {

int Checked(int marks) {
  BSPLIFT_INVARIANT(marks >= 0);
  return marks;
}

TEST(Invariant, AHeldInvariantLetsTheCallGoOn) { EXPECT_EQ(Checked(3), 3); }

TEST(Invariant, ABrokenInvariantAbortsNamingTheConditionWhereItIsChecked) {
#if !defined(NDEBUG) || defined(BSPLIFT_CHECKED)
  EXPECT_DEATH(Checked(-1), "invariant broken at .*base_invariant_test.cpp:[0-9]+: marks >= 0");
#else
  GTEST_SKIP() << "a release build without BSPLIFT_CHECKED leaves invariants unchecked";
#endif
}

}  // namespace
