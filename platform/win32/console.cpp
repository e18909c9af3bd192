#include "platform/win32/windows_api.h"

#include <io.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/win32/real.h"

namespace platform {

namespace {

std::atomic<int> mode{int(InterruptMode::Immediate)};
// Counted by the console's handler threads and by the lifeline's thread alike.
std::atomic<int> interrupts{0};
std::atomic<const char*> modeNotice{""};

// What a pipe's writer holds at most beyond the pipe itself: about what a Linux pipe buffers, so
// that a reader that does not keep up is felt at the same point on both systems.
constexpr size_t kPipeBacklogBytes = 64 * 1024;

// The handle behind a C stream. After AttachConsole and freopen the streams write to the console
// while the process's standard handles may still be the empty ones it started with.
HANDLE HandleOf(FILE* stream) {
  intptr_t h = _get_osfhandle(_fileno(stream));
  return h == -1 || h == -2 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(h);
}

FILE* CStream(StandardStream stream) {
  return stream == StandardStream::Input ? stdin : stream == StandardStream::Output ? stdout : stderr;
}

bool IsConsole(HANDLE h) {
  DWORD consoleMode = 0;
  // NUL is a character device too; only a console has a console mode.
  return h != INVALID_HANDLE_VALUE && ::GetFileType(h) == FILE_TYPE_CHAR && ::GetConsoleMode(h, &consoleMode);
}

void WriteNotice(const char* notice) {
  DWORD written = 0;
  ::WriteFile(HandleOf(stderr), notice, DWORD(std::strlen(notice)), &written, nullptr);
}

// The events that end a console program unless it takes them: the keys, and the console, the
// session or the system going away. A site run takes them all as a Ctrl-C, as it takes SIGTERM and
// SIGHUP on Linux; otherwise only the two keys are ours.
bool IsKey(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

// Runs on a thread of its own that the system starts for each event. TerminateProcess, not
// ExitProcess: the main thread may hold a lock that a DLL's detach code would wait for.
BOOL WINAPI OnControl(DWORD event) {
  const InterruptMode now = InterruptMode(mode.load());
  if (!IsKey(event) && now != InterruptMode::Site) return FALSE;
  const int count = interrupts.fetch_add(1) + 1;
  switch (now) {
    case InterruptMode::Immediate:
      ::TerminateProcess(::GetCurrentProcess(), 130);
      return TRUE;
    case InterruptMode::Soft:
      if (count > 1) ::TerminateProcess(::GetCurrentProcess(), 130);
      WriteNotice(modeNotice.load());
      return TRUE;
    case InterruptMode::Site:
      // The run says what it does from its own loop, through its own output.
      if (count > 2) ::TerminateProcess(::GetCurrentProcess(), 130);
      break;
  }
  // The console closing, a log-off or a shutdown ends the process as soon as its handler returns;
  // held here, the run has until the system's own timeout to stop its members and write its record.
  if (!IsKey(event)) ::Sleep(INFINITE);
  return TRUE;
}

bool Known(DWORD stdHandle) {
  HANDLE h = ::GetStdHandle(stdHandle);
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) != FILE_TYPE_UNKNOWN;
}

// The C runtime writes the other output of these streams in text mode, a new line as CR LF; the
// bytes written here go the same way, so that a redirected log has one kind of line end. A console
// takes a new line as it is.
std::string WithCrLf(const char* data, size_t size) {
  std::string text;
  text.reserve(size + size / 16);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') text += '\r';
    text += data[i];
  }
  return text;
}

// How many bytes of `data` fit in `room` once every new line has become CR LF.
size_t FittingWithCrLf(const char* data, size_t size, size_t room) {
  size_t taken = 0, used = 0;
  while (taken < size) {
    const size_t width = data[taken] == '\n' ? 2 : 1;
    if (used + width > room) break;
    used += width;
    ++taken;
  }
  return taken;
}

// Writes all of `text` to a handle that blocks; 0 when it failed (the reader has gone).
int WriteAll(HANDLE h, const char* text, size_t size) {
  while (size > 0) {
    DWORD put = 0;
    const DWORD chunk = DWORD(std::min<size_t>(size, 1u << 20));
    if (!::WriteFile(h, text, chunk, &put, nullptr)) return 0;
    text += put;
    size -= put;
  }
  return 1;
}

// Windows has no write to a pipe that takes what fits and returns at once, short of switching the
// pipe's end to PIPE_NOWAIT, which switches it for everyone who shares that end (the shell, and
// this process's own C runtime on the same stream). So a pipe is written by a thread of its own:
// WriteSome hands it up to kPipeBacklogBytes, and takes nothing (0) while that much waits.
class PipeWriter {
 public:
  explicit PipeWriter(HANDLE pipe) : pipe(pipe) {}
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;

  int Take(const char* data, size_t size) {
    std::lock_guard<std::mutex> held(lock);
    if (gone) return -1;
    const size_t taken = FittingWithCrLf(data, size, kPipeBacklogBytes - std::min(kPipeBacklogBytes, Backlog()));
    if (taken == 0) return 0;
    waiting += WithCrLf(data, taken);
    if (!started) {
      started = true;
      std::thread([this] { Run(); }).detach();
    }
    changed.notify_all();
    return int(taken);
  }

  // Waits until every byte taken is in the pipe, or the pipe is gone: the bytes a Linux pipe would
  // already hold when the program ends, which must not end with it.
  void Finish() {
    std::unique_lock<std::mutex> held(lock);
    changed.wait(held, [this] { return gone || Backlog() == 0; });
  }

 private:
  size_t Backlog() const { return waiting.size() + inFlight; }

  void Run() {
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
      changed.wait(held, [this] { return !waiting.empty(); });
      std::string chunk;
      chunk.swap(waiting);
      inFlight = chunk.size();
      held.unlock();
      const int written = WriteAll(pipe, chunk.data(), chunk.size());
      held.lock();
      inFlight = 0;
      if (!written) {
        gone = true;
        waiting.clear();
      }
      changed.notify_all();
      if (gone) return;
    }
  }

  HANDLE pipe;
  std::mutex lock;
  std::condition_variable changed;
  std::string waiting;
  size_t inFlight = 0;
  bool gone = false;
  bool started = false;
};

// One standard output stream as WriteSome writes it, looked at once.
struct OutputStream {
  enum class Kind { Gone, Console, File, Pipe };
  Kind kind = Kind::Gone;
  HANDLE handle = INVALID_HANDLE_VALUE;
  // Never destroyed: its thread may still run while the process ends.
  PipeWriter* writer = nullptr;
};

void FinishPipes();

OutputStream Classify(FILE* stream) {
  OutputStream out;
  out.handle = HandleOf(stream);
  if (out.handle == INVALID_HANDLE_VALUE || out.handle == nullptr) return out;
  switch (::GetFileType(out.handle)) {
    case FILE_TYPE_CHAR:
      out.kind = IsConsole(out.handle) ? OutputStream::Kind::Console : OutputStream::Kind::File;
      break;
    case FILE_TYPE_DISK:
      out.kind = OutputStream::Kind::File;
      break;
    case FILE_TYPE_PIPE:
      out.kind = OutputStream::Kind::Pipe;
      out.writer = new PipeWriter(out.handle);
      break;
    default:
      break;
  }
  return out;
}

OutputStream& Stream(StandardStream which) {
  static OutputStream output = Classify(stdout);
  static OutputStream error = Classify(stderr);
  static const int finishedAtExit = std::atexit(FinishPipes);
  (void)finishedAtExit;
  return which == StandardStream::Error ? error : output;
}

void FinishPipes() {
  for (StandardStream which : {StandardStream::Output, StandardStream::Error}) {
    if (PipeWriter* writer = Stream(which).writer) writer->Finish();
  }
}

class RealConsoleService : public ConsoleService {
 public:
  int InterruptCount() override { return interrupts.load(); }
  // No key stops a Windows console program the way Ctrl-Z stops a Linux one.
  int SuspendCount() override { return 0; }

  int WriteSome(StandardStream which, const char* data, int size) override {
    OutputStream& stream = Stream(which);
    if (stream.kind == OutputStream::Kind::Gone) return -1;
    if (size <= 0) return 0;
    int taken = size;
    switch (stream.kind) {
      case OutputStream::Kind::Console:
        taken = WriteAll(stream.handle, data, size_t(size)) ? size : -1;
        break;
      case OutputStream::Kind::File: {
        const std::string text = WithCrLf(data, size_t(size));
        taken = WriteAll(stream.handle, text.data(), text.size()) ? size : -1;
        break;
      }
      case OutputStream::Kind::Pipe:
        taken = stream.writer->Take(data, size_t(size));
        break;
      case OutputStream::Kind::Gone:
        break;
    }
    if (taken < 0) stream.kind = OutputStream::Kind::Gone;
    return taken;
  }

  int TerminalSize(StandardStream stream, int* columns, int* rows) override {
    HANDLE h = HandleOf(CStream(stream));
    if (!IsConsole(h)) return 0;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    bool known = false;
    if (stream != StandardStream::Input) {
      known = ::GetConsoleScreenBufferInfo(h, &info);
    } else {
      // The input's console has a screen of its own, which its input handle does not answer for.
      HANDLE screen = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
      if (screen != INVALID_HANDLE_VALUE) {
        known = ::GetConsoleScreenBufferInfo(screen, &info);
        ::CloseHandle(screen);
      }
    }
    // The window's size, not the buffer's: the buffer keeps thousands of lines of history.
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    const int height = info.srWindow.Bottom - info.srWindow.Top + 1;
    if (!known || width <= 0 || height <= 0) return 0;
    *columns = width;
    *rows = height;
    return 1;
  }
};

}  // namespace

// A console, and for output one that draws the bars' escape sequences ("\r\033[K") instead of
// printing them: the console is asked to, and one that cannot counts as no terminal, so that the
// bars are left out.
bool IsTerminal(StandardStream stream) {
  HANDLE h = HandleOf(CStream(stream));
  DWORD consoleMode = 0;
  if (!IsConsole(h) || !::GetConsoleMode(h, &consoleMode)) return false;
  if (stream == StandardStream::Input) return true;
  return (consoleMode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
         ::SetConsoleMode(h, consoleMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

// The executable is a windows program, so that a double click opens no console. Started from a
// console it gets none either: it takes its parent's, for the commands to print to. Streams
// already redirected to a file or a pipe stay where they are.
void AttachConsole() {
  bool out = Known(STD_OUTPUT_HANDLE), err = Known(STD_ERROR_HANDLE), in = Known(STD_INPUT_HANDLE);
  // Attached even when every stream is redirected: a console's Ctrl-C reaches only the processes
  // attached to it.
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!out) std::freopen("CONOUT$", "w", stdout);
  if (!err) std::freopen("CONOUT$", "w", stderr);
  if (!in) std::freopen("CONIN$", "r", stdin);
}

// A process started with Ctrl-C ignored (in a process group of its own) keeps ignoring it: the
// system holds that flag apart from the handlers.
void InstallInterruptHandler() { ::SetConsoleCtrlHandler(OnControl, TRUE); }

void SetInterruptMode(InterruptMode next, const char* notice) {
  modeNotice = notice ? notice : "";
  mode = int(next);
}

void RequestInterrupt() { interrupts += 1; }

namespace win32 {

ConsoleService& RealConsole() {
  static RealConsoleService console;
  return console;
}

}  // namespace win32

}  // namespace platform
