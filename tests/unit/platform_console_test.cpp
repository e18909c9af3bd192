// How the process takes Ctrl-C and the signals that stand for it, in each mode: each case runs in
// a child process of its own (signals are the process's), which reports through its exit code.
#include "platform/console.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <vector>
#endif

namespace {

#ifndef _WIN32

// Runs `body` in a child; its exit code (or 128 + the signal that ended it).
int InChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The signals raised, and what the count must then be (the child ends 0 when it is).
int CountAfter(const std::vector<int>& signals, int expected) {
  for (int s : signals) raise(s);
  return platform::InterruptCount() == expected ? 0 : 10 + platform::InterruptCount();
}

TEST(PlatformConsole, EachModeTakesTheStopSignalsAsItSays) {
  struct Case {
    const char* what;
    platform::InterruptMode mode;
    std::vector<int> ignoredBefore;  // dispositions the process was started with
    std::vector<int> signals;
    int counted;  // the count afterwards, when the process lives on
    int code;     // the child's exit code: 0 when it lived on with that count
  };
  using platform::InterruptMode;
  const Case cases[] = {
      {"a site run: SIGTERM and SIGHUP count as Ctrl-C", InterruptMode::Site, {}, {SIGTERM, SIGHUP}, 2, 0},
      {"a site run: the third of any ends it at once", InterruptMode::Site, {}, {SIGINT, SIGHUP, SIGTERM}, 0, 130},
      {"a site run started under nohup: SIGHUP stays ignored", InterruptMode::Site, {SIGHUP}, {SIGHUP, SIGTERM}, 1, 0},
      {"a site run: Ctrl-Z and a closed pipe stop nothing", InterruptMode::Site, {}, {SIGTSTP, SIGPIPE, SIGTTOU}, 0, 0},
      {"an upgrade alone: the first Ctrl-C counts", InterruptMode::Soft, {}, {SIGINT}, 1, 0},
      {"an upgrade alone: the second ends it", InterruptMode::Soft, {}, {SIGINT, SIGINT}, 0, 130},
      {"outside an upgrade: at once", InterruptMode::Immediate, {}, {SIGINT}, 0, 130},
      {"outside a site run SIGTERM keeps its default", InterruptMode::Soft, {}, {SIGTERM}, 0, 128 + SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int code = InChild([&c] {
      for (int s : c.ignoredBefore) signal(s, SIG_IGN);
      platform::InstallInterruptHandler();
      platform::SetInterruptMode(c.mode, "");
      return CountAfter(c.signals, c.counted);
    });
    EXPECT_EQ(code, c.code);
  }
}

// Leaving the site run gives the signals back as they were: SIGTERM ends the process again.
TEST(PlatformConsole, LeavingASiteRunRestoresWhatTheSignalsDidBefore) {
  EXPECT_EQ(InChild([] {
              platform::InstallInterruptHandler();
              platform::SetInterruptMode(platform::InterruptMode::Site, "");
              platform::SetInterruptMode(platform::InterruptMode::Immediate, "");
              raise(SIGTERM);
              return 0;
            }),
            128 + SIGTERM);
}

#endif

}  // namespace
