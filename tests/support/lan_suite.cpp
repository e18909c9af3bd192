/*
 * Signals a started process and waits until it is reaped, skipping pids of zero or less.
 */
#include "tests/support/lan_suite.h"

#include <sys/wait.h>

namespace testing_support {

void StopProcess(pid_t pid, int signal) {
  if (pid <= 0) return;
  kill(pid, signal);
  waitpid(pid, nullptr, 0);
}

}  // namespace testing_support
