// Child processes as a site run starts them: real processes (bsplift-test-child, built beside this
// test), their arguments, output and errors, exit codes, their lifeline (a stop request, and an
// end with the parent that no cleared death signal can undo) and their ends.
#include <gtest/gtest.h>

#ifdef _WIN32
#include "platform/win32/windows_api.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "tests/unit/tools/test_child.h"

namespace {

using platform::ChildProcess;

// Every wait is bounded by this; a healthy run needs milliseconds (a second or two under wine).
constexpr auto kPatience = std::chrono::seconds(30);
constexpr auto kPoll = std::chrono::milliseconds(10);
// 128 + SIGKILL on Linux; the code TerminateProcess is given on Windows.
constexpr int kKilledExitCode = 137;

std::string TestChild() {
  return (std::filesystem::canonical(platform::OwnExecutablePath()).parent_path() / testing_support::kTestChildName)
      .string();
}

std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& childArgs) {
  std::vector<std::string> args{"bsplift-test-child"};
  args.insert(args.end(), childArgs.begin(), childArgs.end());
  std::string error;
  std::unique_ptr<ChildProcess> child = platform::StartChild(TestChild(), args, &error);
  EXPECT_TRUE(child) << error;
  return child;
}

template <typename Done>
bool PollUntil(Done done) {
  auto end = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

// Everything the child writes until it closes its output.
std::string ReadAll(ChildProcess& child) {
  std::string all;
  bool ended = PollUntil([&] { return child.ReadOutput(&all) == 0; });
  EXPECT_TRUE(ended) << "the output did not end; so far: " << all;
  return all;
}

// Reads until `line` is among the child's lines.
bool AwaitLine(ChildProcess& child, std::string* seen, const std::string& line) {
  return PollUntil([&] {
    child.ReadOutput(seen);
    return ("\n" + *seen).find("\n" + line + "\n") != std::string::npos;
  });
}

std::optional<int> AwaitExit(ChildProcess& child) {
  int code = 0;
  if (!PollUntil([&] { return child.Exited(&code) == 1; })) return std::nullopt;
  return code;
}

TEST(PlatformProcess, ArgumentsArriveAsTheyWereGiven) {
  // What a command line could mangle: blanks, quotes and backslashes next to each other, an empty
  // argument, line breaks, what a shell would expand, and text beyond ASCII.
  const std::vector<std::string> args{
      "plain", "two words", "", "\"quoted\"", "in\"side", "back\\slash", "trailing\\", "blank and trailing\\",
      "\\\\server\\share\\", "a\\\"b", "a\\\\\"b", "\\\"", "tab\there", "line\nbreak", "%PATH% $HOME *", "'single'",
      "-dash", "\u00FCber \u20AC"};
  std::vector<std::string> childArgs{"args"};
  childArgs.insert(childArgs.end(), args.begin(), args.end());
  std::unique_ptr<ChildProcess> child = Start(childArgs);
  ASSERT_TRUE(child);
  std::string expected;
  for (const std::string& a : args) expected += std::to_string(a.size()) + ":" + a + "\n";
  EXPECT_EQ(ReadAll(*child), expected);
  EXPECT_EQ(AwaitExit(*child), 0);
}

TEST(PlatformProcess, TheExitCodeIsReported) {
  for (int code : {0, 1, 42, 255}) {
    SCOPED_TRACE(code);
    std::unique_ptr<ChildProcess> child = Start({"exit", std::to_string(code)});
    ASSERT_TRUE(child);
    EXPECT_EQ(AwaitExit(*child), code);
    // Asked again, the same answer.
    int again = -1;
    EXPECT_EQ(child->Exited(&again), 1);
    EXPECT_EQ(again, code);
  }
}

// Several times what a pipe holds, so that the child waits on the reader again and again.
TEST(PlatformProcess, OutputLargerThanThePipeIsReadWholeThenReadingEnds) {
  const size_t bytes = 300000;
  std::unique_ptr<ChildProcess> child = Start({"output", std::to_string(bytes)});
  ASSERT_TRUE(child);
  std::string all = ReadAll(*child);
  EXPECT_EQ(all.size(), bytes);
  EXPECT_TRUE(all == testing_support::OutputPattern(bytes)) << "the bytes differ";
  std::string more;
  EXPECT_EQ(child->ReadOutput(&more), 0);
  EXPECT_EQ(more, "");
  EXPECT_EQ(AwaitExit(*child), 0);
}

TEST(PlatformProcess, StandardErrorIsAPipeOfItsOwn) {
  std::unique_ptr<ChildProcess> child = Start({"stderr", "a word on stderr"});
  ASSERT_TRUE(child);
  std::string errors;
  EXPECT_TRUE(PollUntil([&] { return child->ReadErrors(&errors) == 0; }));
  EXPECT_EQ(errors, "a word on stderr\n");
  EXPECT_EQ(ReadAll(*child), "");
  EXPECT_EQ(AwaitExit(*child), 0);
}

TEST(PlatformProcess, WhatCannotBeStartedGivesNoChildAndTheReason) {
  std::string folder = std::filesystem::path(TestChild()).parent_path().string();
  for (const std::string& program : {folder + "/no-such-program", folder}) {
    SCOPED_TRACE(program);
    std::string error;
    EXPECT_FALSE(platform::StartChild(program, {program, "exit", "0"}, &error));
    EXPECT_NE(error.find(program), std::string::npos) << error;
    EXPECT_GT(error.size(), program.size() + 16) << "no reason given: " << error;
  }
  std::string error;
  EXPECT_FALSE(platform::StartChild("", {}, &error));
  EXPECT_NE(error, "");
}

// The stop request travels on the lifeline, not through a console or a signal: it reaches a child
// with no console at all, on either system, and it is only a request.
TEST(PlatformProcess, AStopRequestReachesTheChildThroughItsLifeline) {
  std::unique_ptr<ChildProcess> child = Start({"lifeline", "exit"});
  ASSERT_TRUE(child);
  std::string seen;
  ASSERT_TRUE(AwaitLine(*child, &seen, "ready")) << seen;
  child->AskToStop();
  ASSERT_EQ(AwaitExit(*child), 6);
  seen += ReadAll(*child);
  EXPECT_EQ(seen, "ready\nstop asked\n");
}

TEST(PlatformProcess, KillEndsAChildThatOutlastsAStopRequest) {
  std::unique_ptr<ChildProcess> child = Start({"lifeline", "stay"});
  ASSERT_TRUE(child);
  std::string seen;
  ASSERT_TRUE(AwaitLine(*child, &seen, "ready")) << seen;
  child->AskToStop();
  ASSERT_TRUE(AwaitLine(*child, &seen, "stop asked")) << seen;
  int code = 0;
  EXPECT_EQ(child->Exited(&code), 0);
  child->Kill();
  EXPECT_EQ(AwaitExit(*child), kKilledExitCode);
  ReadAll(*child);
  // A child that has ended takes no more requests (its id may be another process's by now), and
  // a request to it does not end this process (a pipe without a reader).
  child->AskToStop();
  child->Kill();
  EXPECT_EQ(AwaitExit(*child), kKilledExitCode);
}

#ifdef _WIN32

TEST(PlatformProcess, DestroyingARunningChildEndsIt) {
  std::unique_ptr<ChildProcess> child = Start({"sleep"});
  ASSERT_TRUE(child);
  HANDLE watch = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, child->Id());
  ASSERT_NE(watch, nullptr);
  child.reset();
  EXPECT_EQ(::WaitForSingleObject(watch, 0), WAIT_OBJECT_0) << "still running after its ChildProcess went";
  DWORD code = 0;
  EXPECT_TRUE(::GetExitCodeProcess(watch, &code));
  EXPECT_EQ(code, DWORD(kKilledExitCode));
  ::CloseHandle(watch);
}

TEST(PlatformProcess, AChildEndsWithItsParent) {
  std::unique_ptr<ChildProcess> parent = Start({"grandchild"});
  ASSERT_TRUE(parent);
  std::string seen;
  PollUntil([&] { return parent->ReadOutput(&seen) == 0 || seen.find('\n') != std::string::npos; });
  ASSERT_NE(seen.find('\n'), std::string::npos) << "no grandchild started: " << seen;
  DWORD id = DWORD(std::stoul(seen));
  HANDLE grandchild = ::OpenProcess(SYNCHRONIZE, FALSE, id);
  ASSERT_NE(grandchild, nullptr);
  EXPECT_EQ(::WaitForSingleObject(grandchild, 0), WAIT_TIMEOUT);
  parent->Kill();
  EXPECT_EQ(AwaitExit(*parent), kKilledExitCode);
  DWORD waitMs = DWORD(std::chrono::duration_cast<std::chrono::milliseconds>(kPatience).count());
  EXPECT_EQ(::WaitForSingleObject(grandchild, waitMs), WAIT_OBJECT_0) << "the grandchild outlived its parent";
  ::CloseHandle(grandchild);
}

#else

TEST(PlatformProcess, DestroyingARunningChildEndsAndReapsIt) {
  std::unique_ptr<ChildProcess> child = Start({"sleep"});
  ASSERT_TRUE(child);
  pid_t pid = pid_t(child->Id());
  ASSERT_EQ(kill(pid, 0), 0);
  // The child would run on for a minute: a ChildProcess that only waited would take that long.
  auto started = std::chrono::steady_clock::now();
  child.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, kPatience) << "waited for the child to end by itself";
  // Gone, not even a zombie left to reap.
  int signalled = kill(pid, 0);
  int error = errno;
  EXPECT_EQ(signalled, -1);
  EXPECT_EQ(error, ESRCH);
}

// The intermediate child is SIGKILLed, which gives it no chance to end its own child: the
// lifeline must, also for a grandchild whose parent-death signal an exec cleared (a program file
// with capabilities clears it). This test process takes the orphan as a subreaper, so that it can
// see how the grandchild ended.
TEST(PlatformProcess, AChildEndsWithItsParentEvenWhenTheParentIsKilled) {
  for (const char* signal : {"signal", "cleared"}) {
    SCOPED_TRACE(std::string("death signal ") + signal);
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    std::unique_ptr<ChildProcess> parent = Start({"grandchild", signal});
    ASSERT_TRUE(parent);
    std::string seen;
    PollUntil([&] { return parent->ReadOutput(&seen) == 0 || seen.find('\n') != std::string::npos; });
    ASSERT_NE(seen.find('\n'), std::string::npos) << "no grandchild started: " << seen;
    pid_t grandchild = pid_t(std::stol(seen));
    ASSERT_EQ(kill(grandchild, 0), 0);
    parent->Kill();
    EXPECT_EQ(AwaitExit(*parent), kKilledExitCode);
    int status = 0;
    bool reaped = PollUntil([&] { return waitpid(grandchild, &status, WNOHANG) == grandchild; });
    if (!reaped) kill(grandchild, SIGKILL);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_TRUE(reaped) << "the grandchild outlived its parent";
    // The death signal kills; the lifeline's end of file makes the child end itself (130).
    const bool byLifeline = WIFEXITED(status) && WEXITSTATUS(status) == 130;
    const bool bySignal = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    EXPECT_TRUE(std::string(signal) == "signal" ? (bySignal || byLifeline) : byLifeline) << "status " << status;
  }
}

TEST(PlatformProcess, AChildHasAProcessGroupOfItsOwn) {
  std::unique_ptr<ChildProcess> child = Start({"sleep"});
  ASSERT_TRUE(child);
  pid_t pid = pid_t(child->Id());
  EXPECT_EQ(getpgid(pid), pid);
  EXPECT_NE(getpgid(pid), getpgrp());
}

std::set<int> DescriptorsWithoutCloseOnExec() {
  std::set<int> open;
  DIR* folder = opendir("/proc/self/fd");
  if (!folder) return open;
  while (dirent* entry = readdir(folder)) {
    int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] != '.' && fd != dirfd(folder) && !(fcntl(fd, F_GETFD) & FD_CLOEXEC)) open.insert(fd);
  }
  closedir(folder);
  return open;
}

// A member holding another member's output pipe would keep that pipe open after its owner ended.
TEST(PlatformProcess, AChildInheritsNoDescriptorOfThisProcessBesidesItsStandardThree) {
  std::set<int> before = DescriptorsWithoutCloseOnExec();
  std::unique_ptr<ChildProcess> first = Start({"sleep"});
  ASSERT_TRUE(first);
  std::unique_ptr<ChildProcess> second = Start({"descriptors"});
  ASSERT_TRUE(second);
  std::istringstream lines(ReadAll(*second));
  for (int fd; lines >> fd;) {
    if (fd > STDERR_FILENO) {
      EXPECT_TRUE(before.count(fd)) << "descriptor " << fd << " inherited";
    }
  }
  EXPECT_EQ(AwaitExit(*second), 0);
}

#endif

// On Linux the running file itself (/proc/self/exe), whatever its name becomes meanwhile.
TEST(PlatformProcess, OwnExecutablePathNamesThisProgram) {
  std::filesystem::path own = std::filesystem::canonical(platform::OwnExecutablePath());
  EXPECT_TRUE(own.is_absolute()) << own;
  EXPECT_EQ(own.stem(), "unit_platform_process_test");
  EXPECT_TRUE(std::filesystem::is_regular_file(own)) << own;
}

}  // namespace
