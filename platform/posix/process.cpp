// Child processes on Linux: fork and exec, with the child set up between the two (its own process
// group, death with its parent, default signal handling, standard streams).
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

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

[[noreturn]] void RunChild(pid_t parent, const char* program, char* const* argv, int input, int output, int status) {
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
  if (dup2(input, STDIN_FILENO) >= 0 && dup2(output, STDOUT_FILENO) >= 0) execv(program, argv);
  FailChild(status);
}

class PosixChild : public ChildProcess {
 public:
  PosixChild(pid_t pid, int output) : pid(pid), output(output) {}

  ~PosixChild() override {
    if (!reaped) {
      kill(pid, SIGKILL);
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }

  uint32_t Id() const override { return uint32_t(pid); }

  int ReadOutput(std::string* out) override {
    if (!output.Valid()) return 0;
    char buffer[kReadChunkBytes];
    for (size_t taken = 0; taken < kMaxReadPerCallBytes;) {
      ssize_t n = read(output.Get(), buffer, sizeof buffer);
      if (n > 0) {
        out->append(buffer, size_t(n));
        taken += size_t(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return 1;
      } else {
        // The end of the output, or a pipe that cannot be read any more: nothing else will come.
        output.Close();
        return 0;
      }
    }
    return 1;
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
  void Interrupt() override {
    if (!reaped) kill(pid, SIGINT);
  }

  void Kill() override {
    if (!reaped) kill(pid, SIGKILL);
  }

 private:
  pid_t pid;
  Descriptor output;
  bool reaped = false;
  int exitCode = 0;
};

}  // namespace

std::unique_ptr<ChildProcess> StartChild(const std::vector<std::string>& args, std::string* error) {
  if (args.empty()) {
    *error = "cannot start a child: no program given";
    return nullptr;
  }
  // Everything the child needs is made before fork: it may only make async-signal-safe calls.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // Close-on-exec everywhere, so that no other child (nor this one, past its dup2) inherits them.
  Descriptor input = AboveStandard(open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!input.Valid()) {
    *error = Reason(args[0], errno);
    return nullptr;
  }
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    *error = Reason(args[0], errno);
    return nullptr;
  }
  Descriptor outputRead = AboveStandard(ends[0]);
  Descriptor outputWrite = AboveStandard(ends[1]);
  // Carries the child's errno when exec fails; exec closes it, so end of file means started.
  if (pipe2(ends, O_CLOEXEC) != 0) {
    *error = Reason(args[0], errno);
    return nullptr;
  }
  Descriptor statusRead(ends[0]);
  Descriptor statusWrite = AboveStandard(ends[1]);
  if (!outputRead.Valid() || !outputWrite.Valid() || !statusWrite.Valid()) {
    *error = Reason(args[0], errno);
    return nullptr;
  }
  if (fcntl(outputRead.Get(), F_SETFL, O_NONBLOCK) != 0) {
    *error = Reason(args[0], errno);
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
    RunChild(parent, argv[0], argv.data(), input.Get(), outputWrite.Get(), statusWrite.Get());
  }
  int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) {
    *error = Reason(args[0], forkError);
    return nullptr;
  }
  // The child's own setpgid may not have run yet when the caller signals the group; both set it.
  setpgid(pid, pid);
  input.Close();
  outputWrite.Close();
  statusWrite.Close();

  int childError = 0;
  ssize_t n;
  do {
    n = read(statusRead.Get(), &childError, sizeof childError);
  } while (n < 0 && errno == EINTR);
  if (n == ssize_t(sizeof childError)) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    *error = Reason(args[0], childError);
    return nullptr;
  }
  return std::make_unique<PosixChild>(pid, outputRead.Release());
}

std::string OwnExecutablePath() {
  std::string path(PATH_MAX, '\0');
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return {};
    if (size_t(n) < path.size()) {
      path.resize(size_t(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace platform
