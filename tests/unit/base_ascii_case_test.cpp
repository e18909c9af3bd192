// Letters without case: equal and prefix tests for names, and the order of a sorted list box.
#include <gtest/gtest.h>

#include <string>

#include "base/ascii_case.h"

namespace {

using base::EqualsIgnoringCase;
using base::LessIgnoringCase;
using base::StartsWithIgnoringCase;

TEST(AsciiCase, LettersMatchEitherWayAndNothingElseIsFolded) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"Player.EXE", "player.exe", true},
      {"dll", "DLL", true},
      {"", "", true},
      {"abc", "abcd", false},
      // '@' and '`' sit next to 'A' and 'a'; '[' and '{' one past 'Z' and 'z': none is a letter.
      {"@", "`", false},
      {"[", "{", false},
      // Bytes above 127 are not letters of any case here.
      {"\xC4", "\xE4", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualsIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(EqualsIgnoringCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
  EXPECT_TRUE(StartsWithIgnoringCase("PD10 Kitchen", "pd10"));
  EXPECT_TRUE(StartsWithIgnoringCase("pd10", ""));
  EXPECT_FALSE(StartsWithIgnoringCase("pd", "PD10"));
}

TEST(AsciiCase, TheListOrderComparesLettersAsLowerCaseSoPunctuationBetweenTheCasesComesFirst) {
  // '_' (95) lies between 'Z' (90) and 'a' (97): folded to lower case it sorts before every letter.
  EXPECT_TRUE(LessIgnoringCase("_x", "Ax"));
  EXPECT_FALSE(LessIgnoringCase("Ax", "_x"));
  EXPECT_FALSE(LessIgnoringCase("abc", "ABC"));
  EXPECT_FALSE(LessIgnoringCase("ABC", "abc"));
  EXPECT_TRUE(LessIgnoringCase("ab", "ABC"));
  EXPECT_TRUE(LessIgnoringCase("z", "\xE4"));  // bytes above 127 after every letter
}

}  // namespace
