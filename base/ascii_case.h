#pragma once
// ASCII letters without regard to case, for the names a person or a file system spells either way:
// payload file names and their extensions, "Show Only:" entries, MACs, folders on a Windows drive,
// the items of a sorted list box. Bytes outside A-Z and a-z stay as they are.
#include <string_view>

namespace base {

char LowerAscii(char c);
char UpperAscii(char c);

bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// Whether `text` begins with `prefix`, letters compared without case.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix);

// The order of a sorted list box: letters compare as their lower case, so "_" and "^" sort before
// every letter, and other bytes by their unsigned value.
bool LessIgnoringCase(std::string_view a, std::string_view b);

}  // namespace base
