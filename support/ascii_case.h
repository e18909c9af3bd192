#pragma once
// Comparison of ASCII letters without regard to case, for the names a person or a file system
// spells either way: payload file names, their extensions, "Show Only:" entries. Bytes outside
// A-Z and a-z compare as they are.
#include <string>
#include <string_view>

bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// Whether `text` begins with `prefix`, letters compared without case.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix);
