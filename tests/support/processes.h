#pragma once
// The processes an end-to-end test starts (POSIX): bounded waits for what they write and for
// their end, and stopping them. Every wait is bounded, so that a stuck run fails its test instead
// of the ctest timeout leaving processes behind.
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace testing_support {

// How long a test sleeps between two looks at a process or a file it waits for.
inline constexpr useconds_t kPollUs = 20000;

// Signals `pid` and waits for it to end; nothing for a pid of 0 or less.
void StopProcess(pid_t pid, int signal = SIGTERM);

// Whether `file` holds `text` within `seconds`.
bool AwaitText(const std::filesystem::path& file, const std::string& text, double seconds);

// The exit code of `pid` once it ends within `seconds` (minus the signal's number when a signal
// ended it); otherwise it is killed, reaped and the answer is empty.
std::optional<int> AwaitExit(pid_t pid, double seconds);

}  // namespace testing_support
