// Child processes on Linux: fork and exec, with the child set up between the two (its own process
// group, death with its parent, default signal handling, standard streams), and the child's side
// of the lifeline.
#include <fcntl.h>
#include <signal.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

#include "platform/console.h"
#include "platform/posix/real.h"
#include "platform/process.h"

namespace platform {

namespace {

// One read() of the output pipe; a pipe holds 64 KiB by default.
constexpr size_t kReadChunkBytes = 64 * 1024;
// What one ReadOutput takes at most, so that a child that writes without pause cannot keep the
// caller's loop from everything else.
constexpr size_t kMaxReadPerCallBytes = 1024 * 1024;
// The child's exit code when it could not become the program. The parent reports the errno from
// the status pipe instead, so only waitpid ever sees this.
constexpr int kExecFailedExitCode = 127;

// An owned descriptor, closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Close(); }
  int Get() const { return fd; }
  bool Valid() const { return fd >= 0; }
  int Release() {
    int taken = fd;
    fd = -1;
    return taken;
  }
  void Close() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  void Reset(int taken) {
    Close();
    fd = taken;
  }

 private:
  int fd;
};

// A descriptor numbered 3 or more: a parent whose standard descriptors are closed gets 0, 1 or 2
// from open() and pipe(), and the child's dup2 onto 0 and 1 would then overwrite one it still needs.
Descriptor AboveStandard(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return Descriptor(fd);
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  int saved = errno;
  close(fd);
  errno = saved;
  return Descriptor(moved);
}

std::string Reason(const std::string& program, int error) {
  return "cannot start " + program + ": " + std::strerror(error);
}

// Between fork and exec: only async-signal-safe calls, and no return.
[[noreturn]] void FailChild(int status) {
  int error = errno;
  ssize_t ignored = write(status, &error, sizeof error);
  (void)ignored;
  _exit(kExecFailedExitCode);
}

[[noreturn]] void RunChild(pid_t parent, const char* program, char* const* argv, int input, int output, int errors,
                           int status) {
  // Its own group, so that a Ctrl-C at the terminal reaches the parent only.
  setpgid(0, 0);
  // The parent-death signal follows the thread that forked, which for this program is the main
  // thread and so lives as long as the process. A parent that died before the call is caught by
  // getppid(): the child has been handed to another process by then, and nobody waits for it.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) FailChild(status);
  if (getppid() != parent) _exit(kExecFailedExitCode);
  // Ignored signals stay ignored across exec, and the parent may ignore SIGINT (started in a
  // script's background) or SIGPIPE; the child must be able to be interrupted and to die of a
  // closed pipe. Every disposition back to its default, then the signals the parent blocked
  // around fork unblocked.
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) sigaction(signal, &byDefault, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (dup2(input, STDIN_FILENO) >= 0 && dup2(output, STDOUT_FILENO) >= 0 && dup2(errors, STDERR_FILENO) >= 0) {
    execv(program, argv);
  }
  FailChild(status);
}

// Reads what a non-blocking pipe holds, up to kMaxReadPerCallBytes; closes it at its end.
int ReadPipe(Descriptor& pipe, std::string* out) {
  if (!pipe.Valid()) return 0;
  char buffer[kReadChunkBytes];
  for (size_t taken = 0; taken < kMaxReadPerCallBytes;) {
    ssize_t n = read(pipe.Get(), buffer, sizeof buffer);
    if (n > 0) {
      out->append(buffer, size_t(n));
      taken += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return 1;
    } else {
      // The end of the output, or a pipe that cannot be read any more: nothing else will come.
      pipe.Close();
      return 0;
    }
  }
  return 1;
}

// Writes one byte to a non-blocking pipe whose reader may be gone, without the SIGPIPE that such
// a write raises: the signal is blocked for the write and taken off again if it came.
void WriteByteQuietly(int fd, char byte) {
  sigset_t pipeSignal, before;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
  ssize_t n;
  do {
    n = write(fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && errno == EPIPE && !alreadyPending) {
    timespec now{0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

class PosixChild : public ChildProcess {
 public:
  PosixChild(pid_t pid, int lifeline, int output, int errors)
      : pid(pid), lifeline(lifeline), output(output), errors(errors) {}

  ~PosixChild() override {
    if (!reaped) {
      kill(pid, SIGKILL);
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }

  uint32_t Id() const override { return uint32_t(pid); }

  int ReadOutput(std::string* out) override { return ReadPipe(output, out); }
  int ReadErrors(std::string* out) override { return ReadPipe(errors, out); }

  void AskToStop() override {
    if (lifeline.Valid() && !reaped) WriteByteQuietly(lifeline.Get(), kLifelineStopByte);
  }

  int Exited(int* code) override {
    if (!reaped) {
      int status = 0;
      pid_t r;
      do {
        r = waitpid(pid, &status, WNOHANG);
      } while (r < 0 && errno == EINTR);
      if (r == 0) return 0;
      reaped = true;
      if (r < 0) {
        // ECHILD: someone else reaped it (SIGCHLD set to be ignored); its code is gone.
        exitCode = -1;
      } else if (WIFSIGNALED(status)) {
        exitCode = 128 + WTERMSIG(status);
      } else {
        exitCode = WEXITSTATUS(status);
      }
    }
    *code = exitCode;
    return 1;
  }

  // A reaped child's pid may already be another process's: once reaped, no more signals.
  void Kill() override {
    if (!reaped) kill(pid, SIGKILL);
  }

 private:
  pid_t pid;
  Descriptor lifeline;
  Descriptor output;
  Descriptor errors;
  bool reaped = false;
  int exitCode = 0;
};


// Two ends of a new pipe, both close-on-exec and numbered above the standard descriptors.
bool MakePipe(Descriptor* read, Descriptor* write) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  Descriptor readEnd = AboveStandard(ends[0]);
  Descriptor writeEnd = AboveStandard(ends[1]);
  if (!readEnd.Valid() || !writeEnd.Valid()) return false;
  read->Reset(readEnd.Release());
  write->Reset(writeEnd.Release());
  return true;
}

std::unique_ptr<ChildProcess> StartPosixChild(const std::string& program, const std::vector<std::string>& args,
                                              std::string* error) {
  const std::string name = args.empty() ? program : args[0];
  if (program.empty() || args.empty()) {
    *error = "cannot start a child: no program given";
    return nullptr;
  }
  // Everything the child needs is made before fork: it may only make async-signal-safe calls.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // Close-on-exec everywhere, so that no other child (nor this one, past its dup2) inherits them:
  // a lifeline held by another member too would not end when this process ends.
  Descriptor lifelineRead, lifelineWrite, outputRead, outputWrite, errorsRead, errorsWrite, statusRead, statusWrite;
  // The status pipe carries the child's errno when exec fails; exec closes it, so end of file
  // means started.
  if (!MakePipe(&lifelineRead, &lifelineWrite) || !MakePipe(&outputRead, &outputWrite) ||
      !MakePipe(&errorsRead, &errorsWrite) || !MakePipe(&statusRead, &statusWrite) ||
      fcntl(outputRead.Get(), F_SETFL, O_NONBLOCK) != 0 || fcntl(errorsRead.Get(), F_SETFL, O_NONBLOCK) != 0 ||
      fcntl(lifelineWrite.Get(), F_SETFL, O_NONBLOCK) != 0) {
    *error = Reason(name, errno);
    return nullptr;
  }

  // Every signal blocked across fork, so that none runs this process's handlers in the child
  // before the child has set them back to their defaults.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    RunChild(parent, program.c_str(), argv.data(), lifelineRead.Get(), outputWrite.Get(), errorsWrite.Get(),
             statusWrite.Get());
  }
  int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) {
    *error = Reason(name, forkError);
    return nullptr;
  }
  // The child's own setpgid may not have run yet when the caller signals the group; both set it.
  setpgid(pid, pid);
  lifelineRead.Close();
  outputWrite.Close();
  errorsWrite.Close();
  statusWrite.Close();

  int childError = 0;
  ssize_t n;
  do {
    n = read(statusRead.Get(), &childError, sizeof childError);
  } while (n < 0 && errno == EINTR);
  if (n == ssize_t(sizeof childError)) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    *error = Reason(name, childError);
    return nullptr;
  }
  return std::make_unique<PosixChild>(pid, lifelineWrite.Release(), outputRead.Release(), errorsRead.Release());
}

class RealProcessService : public ProcessService {
 public:
  std::unique_ptr<ChildProcess> StartChild(const std::string& program, const std::vector<std::string>& args,
                                           std::string* error) override {
    return StartPosixChild(program, args, error);
  }
  // The running file itself, whatever its name is now.
  std::string OwnExecutablePath() override { return "/proc/self/exe"; }
};

}  // namespace

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// The effective user's entry, not $USER: a setcap'd or sudo'd run is recorded as who it runs as.
std::string UserName() {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found) return std::to_string(geteuid());
  return found->pw_name;
}

namespace {

// The lifeline's reader: a thread of its own, so that the stop byte and the end of file are heard
// while a step holds the main thread for minutes. It touches nothing but the interrupt count.
void ReadLifeline() {
  for (;;) {
    char bytes[64];
    ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(130);
    for (ssize_t i = 0; i < n; ++i) {
      if (bytes[i] == kLifelineStopByte) RequestInterrupt();
    }
  }
}

}  // namespace

void HoldLifeline() {
  // Set by the child itself after its exec, so that no exec (of a file with capabilities, which
  // clears it) took it away; a parent already gone is heard from the lifeline's end of file.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::thread(ReadLifeline).detach();
}

namespace posix {

ProcessService& RealProcesses() {
  static RealProcessService processes;
  return processes;
}

}  // namespace posix

}  // namespace platform
