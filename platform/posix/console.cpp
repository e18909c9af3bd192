#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/posix/real.h"

namespace platform {

namespace {

volatile sig_atomic_t mode = int(InterruptMode::Immediate);
// Counted by signal handlers and by the lifeline's thread alike: lock-free atomics serve both.
std::atomic<int> interrupts{0};
std::atomic<int> suspends{0};
static_assert(std::atomic<int>::is_always_lock_free);
const char* volatile modeNotice = "";
// Whether SIGTERM and SIGHUP have our handler: only while a site run takes them.
bool stopSignalsTaken = false;

// The signals a site run takes over, and what they were before it did.
constexpr int kStopSignals[] = {SIGTERM, SIGHUP};
constexpr int kHeldSignals[] = {SIGTSTP, SIGTTOU, SIGTTIN, SIGPIPE};
struct sigaction savedStop[2];
struct sigaction savedHeld[4];

void WriteNotice(const char* notice) {
  ssize_t ignored = write(STDERR_FILENO, notice, std::strlen(notice));
  (void)ignored;
}

// Only async-signal-safe calls in here: write and _exit.
// The count is one atomic step: the lifeline's thread counts stop requests into it too.
void OnInterrupt(int) {
  const int count = interrupts.fetch_add(1) + 1;
  switch (InterruptMode(mode)) {
    case InterruptMode::Immediate:
      _exit(130);
    case InterruptMode::Soft:
      if (count > 1) _exit(130);
      WriteNotice(modeNotice);
      return;
    case InterruptMode::Site:
      // The site run says what it does from its own loop, through its non-blocking output: a
      // write from here would block the loop behind a full pipe and land inside the live block.
      if (count > 2) _exit(130);
      return;
  }
}

void OnSuspend(int) { suspends += 1; }

void SetHandler(int signal, void (*handler)(int), struct sigaction* saved) {
  struct sigaction action {};
  action.sa_handler = handler;
  // One interrupt at a time: another that comes meanwhile waits until this one is counted.
  sigemptyset(&action.sa_mask);
  for (int held : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, held);
  // Restarted calls: a Ctrl-C must not look like a failed socket wait or read to the program.
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, saved);
}

// A stream's own open file description with O_NONBLOCK, so that a full pipe or a terminal that does
// not keep up makes a write return at once. The description the process inherited is shared
// with the shell and whoever else writes there, so it is left as it is: a pipe, a FIFO or a
// terminal is opened anew; a regular file never blocks, and a socket is written with
// MSG_DONTWAIT.
struct OutputStream {
  int fd = -1;
  bool socket = false;
  bool gone = false;
};

OutputStream OpenNonBlocking(int standardFd) {
  OutputStream stream;
  struct stat st {};
  if (fstat(standardFd, &st) != 0) {
    stream.gone = true;
    return stream;
  }
  if (S_ISSOCK(st.st_mode)) {
    stream.fd = standardFd;
    stream.socket = true;
    return stream;
  }
  const int flags = fcntl(standardFd, F_GETFL);
  if (S_ISREG(st.st_mode) || (flags >= 0 && (flags & O_NONBLOCK))) {
    stream.fd = standardFd;
    return stream;
  }
  std::string path = "/proc/self/fd/" + std::to_string(standardFd);
  int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (flags >= 0 ? (flags & O_APPEND) : 0));
  // Where it cannot be opened anew (no /proc, a pipe of another user's), its writes may block.
  stream.fd = fd >= 0 ? fd : standardFd;
  return stream;
}

OutputStream& Stream(StandardStream which) {
  static OutputStream output = OpenNonBlocking(STDOUT_FILENO);
  static OutputStream error = OpenNonBlocking(STDERR_FILENO);
  return which == StandardStream::Error ? error : output;
}

int StandardFd(StandardStream stream) {
  return stream == StandardStream::Input ? STDIN_FILENO : stream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO;
}

class RealConsoleService : public ConsoleService {
 public:
  int InterruptCount() override { return interrupts.load(); }
  int SuspendCount() override { return suspends.load(); }

  int WriteSome(StandardStream which, const char* data, int size) override {
    OutputStream& stream = Stream(which);
    if (stream.gone || stream.fd < 0) return -1;
    if (size <= 0) return 0;
    for (;;) {
      ssize_t n = stream.socket ? send(stream.fd, data, size_t(size), MSG_DONTWAIT | MSG_NOSIGNAL)
                                : write(stream.fd, data, size_t(size));
      if (n >= 0) return int(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      stream.gone = true;
      return -1;
    }
  }

  int TerminalSize(StandardStream stream, int* columns, int* rows) override {
    winsize size{};
    if (ioctl(StandardFd(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return 0;
    *columns = size.ws_col;
    *rows = size.ws_row;
    return 1;
  }
};

}  // namespace

bool IsTerminal(StandardStream stream) { return isatty(StandardFd(stream)) == 1; }

// A terminal program's streams are always connected.
void AttachConsole() {}

void InstallInterruptHandler() {
  // Started with Ctrl-C ignored (in the background of a script): it stays ignored.
  struct sigaction current {};
  if (sigaction(SIGINT, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
  SetHandler(SIGINT, OnInterrupt, nullptr);
}

void SetInterruptMode(InterruptMode next, const char* notice) {
  modeNotice = notice ? notice : "";
  mode = int(next);
  const bool site = next == InterruptMode::Site;
  if (site == stopSignalsTaken) return;
  stopSignalsTaken = site;
  for (size_t i = 0; i < 2; ++i) {
    if (site) {
      // Started with it ignored (nohup ignores SIGHUP): it stays ignored, and the run goes on when
      // the session ends, as it was asked to.
      if (sigaction(kStopSignals[i], nullptr, &savedStop[i]) == 0 && savedStop[i].sa_handler == SIG_IGN) continue;
      SetHandler(kStopSignals[i], OnInterrupt, &savedStop[i]);
    } else {
      sigaction(kStopSignals[i], &savedStop[i], nullptr);
    }
  }
  for (size_t i = 0; i < 4; ++i) {
    if (!site) {
      sigaction(kHeldSignals[i], &savedHeld[i], nullptr);
    } else if (kHeldSignals[i] == SIGTSTP) {
      SetHandler(SIGTSTP, OnSuspend, &savedHeld[i]);
    } else {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      sigaction(kHeldSignals[i], &ignore, &savedHeld[i]);
    }
  }
}

void RequestInterrupt() { interrupts += 1; }

namespace posix {

ConsoleService& RealConsole() {
  static RealConsoleService console;
  return console;
}

}  // namespace posix

}  // namespace platform
