/*
 * Bounded polling of files and child processes: each wait looks at most Looks(seconds) times,
 * sleeping kPollUs between looks (30 seconds at 20000 µs gives 1500 looks), then gives up.
 */
#include "tests/support/processes.h"

#include <sys/wait.h>

#include <algorithm>

#include "tests/support/file_bytes.h"

namespace testing_support {

namespace {

// How many looks `seconds` of waiting make, one every kPollUs; at least one.
int Looks(double seconds) { return std::max(1, int(seconds * 1e6 / kPollUs)); }

}  // namespace

void StopProcess(pid_t pid, int signal) {
  if (pid <= 0) return;
  kill(pid, signal);
  waitpid(pid, nullptr, 0);
}

bool AwaitText(const std::filesystem::path& file, const std::string& text, double seconds) {
  for (int look = Looks(seconds); look > 0; --look) {
    if (ReadFileBytes(file).find(text) != std::string::npos) return true;
    // No sleep after the last look, so a wait never overruns its budget by one poll.
    if (look > 1) usleep(kPollUs);
  }
  return false;
}

std::optional<int> AwaitExit(pid_t pid, double seconds) {
  int status = 0;
  for (int look = Looks(seconds); look > 0; --look) {
    // A normal exit of 3 gives 3; a child ended by signal 9 gives -9.
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    if (look > 1) usleep(kPollUs);
  }
  // Killed and reaped here so that a stuck child does not outlive its test.
  StopProcess(pid, SIGKILL);
  return std::nullopt;
}

}  // namespace testing_support
