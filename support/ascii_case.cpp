/*
 * Compares strings byte by byte with only the ASCII letters a-z folded to upper case.
 */
#include "support/ascii_case.h"

namespace {

// Only a-z is folded, so bytes at or above 0x80 are compared unchanged.
char FoldAscii(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // Checking the sizes first turns the prefix test into a whole-string comparison.
  return a.size() == b.size() && StartsWithIgnoringCase(a, b);
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (FoldAscii(text[i]) != FoldAscii(prefix[i])) return false;
  }
  return true;
}
