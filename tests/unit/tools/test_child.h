#pragma once
// What the process tests and the child they start (test_child.cpp) agree on.
#include <cstddef>
#include <string>

namespace testing_support {

// The child's file name, beside the test programs in the build folder.
#ifdef _WIN32
inline constexpr const char* kTestChildName = "bsplift-test-child.exe";
#else
inline constexpr const char* kTestChildName = "bsplift-test-child";
#endif

// What `bsplift-test-child output BYTES` writes: every byte value, NUL, CR and LF among them, in an
// order that does not repeat with any power of two, so that a lost, doubled or translated piece
// shows.
inline std::string OutputPattern(size_t bytes) {
  std::string text(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) text[i] = char((i * 131 + i / 251) & 0xFF);
  return text;
}

}  // namespace testing_support
