#pragma once
// How the program reads its own paths, whatever the OS: '\' and '/' both separate, as on Windows,
// and "C:..." names a drive. Its own file because both file layers (POSIX and Win32) map program
// paths to host paths by these rules, and the rules must be the same on both.
#include <string>

namespace base {

inline bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// "C:" and what follows, any drive letter in either case.
bool IsDrivePath(const std::string& path);

}  // namespace base
