// The child that the process tests start (unit/platform_process_test.cpp): one behaviour a word.
//
//   bsplift-test-child args A B ...        each argument as "LENGTH:BYTES\n", so that blanks, quotes
//                                           and line breaks inside one show
//   bsplift-test-child exit N              ends with exit code N
//   bsplift-test-child output BYTES        writes BYTES of OutputPattern in uneven pieces, then ends
//   bsplift-test-child stderr TEXT         writes TEXT and a new line on standard error
//   bsplift-test-child lifeline exit|stay  holds its lifeline, "ready"; at the parent's stop
//                                           request "stop asked", then ends with 6 or runs on
//                                           (until the lifeline ends it)
//   bsplift-test-child sleep               runs until it is ended
//   bsplift-test-child grandchild [signal] starts `lifeline stay` as a child of its own, prints
//                                           its id, runs until it is ended; the grandchild keeps
//                                           its parent-death signal only with "signal", as if an
//                                           exec had cleared it otherwise
//   bsplift-test-child descriptors         (Linux) its open descriptors, one a line
//
// Nothing runs for ever: a child left behind by a broken test ends by itself after kLifetime.
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#else
#include <dirent.h>
#include <sys/prctl.h>
#endif

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/arguments.h"
#include "platform/console.h"
#include "platform/process.h"
#include "tests/unit/tools/test_child.h"

namespace {

constexpr auto kLifetime = std::chrono::seconds(60);
constexpr auto kPoll = std::chrono::milliseconds(10);

void Say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Runs until kLifetime has passed or `done` says so.
template <typename Done>
void RunUntil(Done done) {
  auto end = std::chrono::steady_clock::now() + kLifetime;
  while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(kPoll);
}

// The arguments exactly as the system handed them over. On Windows that is the wide command line,
// read by the system's own parser: the narrow argv would pass through the code page first.
std::vector<std::string> Arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) {
    int length = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(size_t(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, narrow.data(), length, nullptr, nullptr);
    narrow.resize(narrow.size() - 1);  // the terminating zero
    args.push_back(narrow);
  }
  ::LocalFree(wide);
  return args;
#else
  return std::vector<std::string>(argv, argv + argc);
#endif
}

int Output(size_t bytes) {
  std::string all = testing_support::OutputPattern(bytes);
  // Uneven pieces, each flushed, so that the reader sees many writes of different sizes.
  size_t piece = 1;
  for (size_t at = 0; at < all.size(); at += piece, piece = piece * 3 % 9001 + 1) {
    size_t n = std::min(piece, all.size() - at);
    std::fwrite(all.data() + at, 1, n, stdout);
    std::fflush(stdout);
  }
  return 0;
}

int Lifeline(const std::string& after, bool keepDeathSignal) {
  platform::HoldLifeline();
#ifndef _WIN32
  // What an exec of a file with capabilities does to the signal: only the lifeline is left.
  if (!keepDeathSignal) prctl(PR_SET_PDEATHSIG, 0);
#else
  (void)keepDeathSignal;
#endif
  Say("ready");
  RunUntil([] { return platform::InterruptRequested(); });
  if (!platform::InterruptRequested()) return 1;
  Say("stop asked");
  if (after == "exit") return 6;
  RunUntil([] { return false; });
  return 1;
}

int Grandchild(const std::string& self, bool keepDeathSignal) {
  std::string error;
  std::vector<std::string> args{self, "lifeline", "stay"};
  if (keepDeathSignal) args.push_back("signal");
  std::unique_ptr<platform::ChildProcess> child = platform::StartChild(self, args, &error);
  if (!child) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // Its id once it holds its lifeline: a test that kills this process then tests the lifeline.
  std::string said;
  RunUntil([&] { return child->ReadOutput(&said) == 0 || said.find("ready\n") != std::string::npos; });
  Say(std::to_string(child->Id()));
  RunUntil([] { return false; });
  return 0;
}

int Descriptors() {
#ifdef _WIN32
  return 2;
#else
  DIR* folder = opendir("/proc/self/fd");
  if (!folder) return 1;
  int own = dirfd(folder);
  while (dirent* entry = readdir(folder)) {
    std::string name = entry->d_name;
    if (name != "." && name != ".." && name != std::to_string(own)) Say(name);
  }
  closedir(folder);
  return 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Bytes as they are: no "\n" turned into "\r\n" on the way out.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  std::vector<std::string> args = Arguments(argc, argv);
  std::string mode = args.size() > 1 ? args[1] : "";
  if (mode == "args") {
    for (size_t i = 2; i < args.size(); ++i) Say(std::to_string(args[i].size()) + ":" + args[i]);
    return 0;
  }
  int number = 0;
  if (mode == "exit" && args.size() == 3 && base::ParseNumber(args[2], 0, 255, &number)) return number;
  size_t bytes = 0;
  if (mode == "output" && args.size() == 3 && base::ParseNumber(args[2], size_t(0), size_t(1) << 30, &bytes)) {
    return Output(bytes);
  }
  if (mode == "stderr" && args.size() == 3) {
    std::fprintf(stderr, "%s\n", args[2].c_str());
    return 0;
  }
  if (mode == "lifeline" && args.size() >= 3) return Lifeline(args[2], args.size() == 4 && args[3] == "signal");
  if (mode == "sleep") {
    RunUntil([] { return false; });
    return 0;
  }
  if (mode == "grandchild") return Grandchild(platform::OwnExecutablePath(), args.size() == 3 && args[2] == "signal");
  if (mode == "descriptors") return Descriptors();
  std::fprintf(stderr, "bsplift-test-child: unknown use\n");
  return 2;
}
