// Child processes on Windows: CreateProcessW, suspended until the child is in the job object that
// ends it with this process; and the child's side of the lifeline.
#include "platform/win32/windows_api.h"

#include <algorithm>
#include <thread>

#include "platform/console.h"
#include "platform/process.h"
#include "platform/win32/real.h"

namespace platform {

namespace {

// The exit code a killed child reports: 128 + SIGKILL, what the Linux side reports for the same
// Kill, so that a report reads the same on both systems (and 130 stays the code of a Ctrl-C).
constexpr UINT kKilledExitCode = 137;
// The output pipes' buffer: the events of a member between two looks of the parent.
constexpr DWORD kPipeBufferBytes = 64 * 1024;
// One ReadFile of the output pipe.
constexpr DWORD kReadChunkBytes = 64 * 1024;
// What one ReadOutput takes at most, so that a child that writes without pause cannot keep the
// caller's loop from everything else.
constexpr size_t kMaxReadPerCallBytes = 1024 * 1024;
// How long the destructor waits for a terminated child to be gone. TerminateProcess returns before
// the process has ended; one stuck in a driver's I/O ends later, and the job ends it with us anyway.
constexpr DWORD kTerminateWaitMs = 5000;

// A handle owned, closed when it goes. Both null and INVALID_HANDLE_VALUE stand for none.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE h = nullptr) : h(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { Close(); }
  HANDLE Get() const { return h; }
  bool Valid() const { return h != nullptr; }
  HANDLE Release() {
    HANDLE taken = h;
    h = nullptr;
    return taken;
  }
  void Close() {
    if (h) ::CloseHandle(h);
    h = nullptr;
  }
  void Reset(HANDLE taken) {
    Close();
    h = taken == INVALID_HANDLE_VALUE ? nullptr : taken;
  }

 private:
  HANDLE h;
};

// The program's strings are UTF-8 (its manifest makes UTF-8 the process's code page). Text that
// is not UTF-8 is taken byte for byte, as the dialogs take it.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0);
  if (length <= 0) {
    std::wstring bytes;
    for (unsigned char c : text) bytes += wchar_t(c);
    return bytes;
  }
  std::wstring wide(size_t(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), wide.data(), length);
  return wide;
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(size_t(std::max(length, 0)), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), narrow.data(), length, nullptr, nullptr);
  return narrow;
}

std::string Reason(const std::string& program, DWORD code) {
  wchar_t* message = nullptr;
  DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::wstring text = length ? std::wstring(message, length) : L"";
  if (message) ::LocalFree(message);
  while (!text.empty() &&
         (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.')) {
    text.pop_back();
  }
  return "cannot start " + program + ": " + (text.empty() ? "" : Utf8(text) + " ") + "(error " + std::to_string(code) +
         ")";
}

// One argument for the child's command line, so that the C runtime's parser (and
// CommandLineToArgvW) gives it back as it was: quoted when empty or holding a blank or a quote;
// inside quotes, backslashes are literal except in front of a quote, where each is doubled and
// the quote escaped, and at the end, where they are doubled before the closing quote.
void AppendQuoted(std::wstring* line, const std::wstring& arg) {
  if (!line->empty()) *line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    *line += arg;
    return;
  }
  *line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line->append(backslashes * 2 + 1, L'\\');
    } else {
      line->append(backslashes, L'\\');
    }
    backslashes = 0;
    *line += c;
  }
  line->append(backslashes * 2, L'\\');
  *line += L'"';
}

// The one job of this process's children, made at the first start. Its handle is never closed:
// the system closes it when this process ends, however it ends, and the job then ends every child
// (and their children, which are born into it). This process itself stays outside.
struct ChildJob {
  HANDLE job = nullptr;
  DWORD error = 0;
};

const ChildJob& TheChildJob() {
  static const ChildJob made = [] {
    ChildJob result;
    result.job = ::CreateJobObjectW(nullptr, nullptr);
    if (!result.job) {
      result.error = ::GetLastError();
      return result;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(result.job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      result.error = ::GetLastError();
      ::CloseHandle(result.job);
      result.job = nullptr;
    }
    return result;
  }();
  return made;
}

// The handles a child may inherit, named one by one: without the list a child inherits every
// inheritable handle of this process, sockets included (Winsock makes them inheritable), and a
// member holding another member's pipe end would keep that pipe open past its owner's end.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      initialized = true;
      ready = ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, this->handles.data(),
                                          this->handles.size() * sizeof(HANDLE), nullptr, nullptr) != 0;
    }
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  ~InheritedHandles() {
    if (initialized) ::DeleteProcThreadAttributeList(List());
  }
  bool Ready() const { return ready; }
  LPPROC_THREAD_ATTRIBUTE_LIST List() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data()); }

 private:
  std::vector<HANDLE> handles;  // the attribute points into it: it lives as long as the list
  std::vector<unsigned char> storage;
  bool initialized = false;
  bool ready = false;
};

// Reads what a pipe holds without waiting for more, up to kMaxReadPerCallBytes; closes it at its
// end. 1 while it is open, 0 once the child's end is closed and everything was read.
int ReadPipe(OwnedHandle& pipe, std::string* out) {
  if (!pipe.Valid()) return 0;
  char buffer[kReadChunkBytes];
  for (size_t taken = 0; taken < kMaxReadPerCallBytes;) {
    DWORD available = 0;
    DWORD got = 0;
    // Peeking fails with ERROR_BROKEN_PIPE once the child's end is closed and nothing is left;
    // any other failure leaves nothing to read either.
    if (!::PeekNamedPipe(pipe.Get(), nullptr, 0, nullptr, &available, nullptr) ||
        (available > 0 && !::ReadFile(pipe.Get(), buffer, std::min(available, kReadChunkBytes), &got, nullptr))) {
      pipe.Close();
      return 0;
    }
    if (available == 0) return 1;
    out->append(buffer, got);
    taken += got;
  }
  return 1;
}

class Win32Child : public ChildProcess {
 public:
  Win32Child(HANDLE process, DWORD id, HANDLE lifeline, HANDLE output, HANDLE errors)
      : process(process), id(id), lifeline(lifeline), output(output), errors(errors) {}

  ~Win32Child() override {
    if (Running()) {
      ::TerminateProcess(process.Get(), kKilledExitCode);
      ::WaitForSingleObject(process.Get(), kTerminateWaitMs);
    }
  }

  uint32_t Id() const override { return id; }

  int ReadOutput(std::string* out) override { return ReadPipe(output, out); }
  int ReadErrors(std::string* out) override { return ReadPipe(errors, out); }

  // This end of the lifeline does not wait (PIPE_NOWAIT): a full pipe takes nothing, one whose
  // reader has gone fails the write, and a child that is gone is asked nothing.
  void AskToStop() override {
    if (!lifeline.Valid() || !Running()) return;
    DWORD written = 0;
    ::WriteFile(lifeline.Get(), &kLifelineStopByte, 1, &written, nullptr);
  }

  int Exited(int* code) override {
    if (Running()) return 0;
    DWORD exitCode = 0;
    ::GetExitCodeProcess(process.Get(), &exitCode);
    *code = int(exitCode);
    return 1;
  }

  void Kill() override {
    if (Running()) ::TerminateProcess(process.Get(), kKilledExitCode);
  }

 private:
  bool Running() const { return ::WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT; }

  OwnedHandle process;
  DWORD id;
  OwnedHandle lifeline;
  OwnedHandle output;
  OwnedHandle errors;
};

// A new pipe, both ends this process's alone until one is made inheritable for the child.
bool MakePipe(OwnedHandle* read, OwnedHandle* write) {
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, nullptr, kPipeBufferBytes)) return false;
  read->Reset(readEnd);
  write->Reset(writeEnd);
  return true;
}

bool Inheritable(const OwnedHandle& h) {
  return ::SetHandleInformation(h.Get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) != 0;
}

std::unique_ptr<ChildProcess> StartWin32Child(const std::string& program, const std::vector<std::string>& args,
                                              std::string* error) {
  if (program.empty() || args.empty()) {
    *error = "cannot start a child: no program given";
    return nullptr;
  }
  const std::string& name = args[0];
  const ChildJob& job = TheChildJob();
  if (!job.job) {
    *error = Reason(name, job.error);
    return nullptr;
  }
  // The program's path is taken as it is, as execv takes it on Linux: no search along PATH and no
  // ".exe" added.
  std::wstring path = Wide(program);
  // The name is quoted whole: the C runtime reads the first word up to the next quote, without
  // the backslash rules (a path holds no quote).
  std::wstring line = L"\"" + Wide(name) + L"\"";
  for (size_t i = 1; i < args.size(); ++i) AppendQuoted(&line, Wide(args[i]));

  OwnedHandle lifelineRead, lifelineWrite, outputRead, outputWrite, errorsRead, errorsWrite;
  DWORD noWait = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  if (!MakePipe(&lifelineRead, &lifelineWrite) || !MakePipe(&outputRead, &outputWrite) ||
      !MakePipe(&errorsRead, &errorsWrite) || !Inheritable(lifelineRead) || !Inheritable(outputWrite) ||
      !Inheritable(errorsWrite) || !::SetNamedPipeHandleState(lifelineWrite.Get(), &noWait, nullptr, nullptr)) {
    *error = Reason(name, ::GetLastError());
    return nullptr;
  }
  InheritedHandles handleList({lifelineRead.Get(), outputWrite.Get(), errorsWrite.Get()});
  if (!handleList.Ready()) {
    *error = Reason(name, ::GetLastError());
    return nullptr;
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = lifelineRead.Get();
  startup.StartupInfo.hStdOutput = outputWrite.Get();
  startup.StartupInfo.hStdError = errorsWrite.Get();
  startup.lpAttributeList = handleList.List();
  // No console at all, so that no console event (a Ctrl-C or Ctrl+Break typed at this process's
  // console, the console closing) reaches the child: it hears this process on its lifeline only.
  // A group of its own besides, so that the child ignores Ctrl-C should it ever take a console.
  // Suspended until it is in the job, so that nothing it starts escapes it.
  DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &startup.StartupInfo, &started)) {
    *error = Reason(name, ::GetLastError());
    return nullptr;
  }
  OwnedHandle process(started.hProcess), thread(started.hThread);
  if (!::AssignProcessToJobObject(job.job, process.Get())) {
    DWORD code = ::GetLastError();
    ::TerminateProcess(process.Get(), kKilledExitCode);
    ::WaitForSingleObject(process.Get(), kTerminateWaitMs);
    *error = Reason(name, code);
    return nullptr;
  }
  ::ResumeThread(thread.Get());
  // The child's ends close here with their handles: the child holds the only other copies, so
  // that its output ends when it ends.
  return std::make_unique<Win32Child>(process.Release(), started.dwProcessId, lifelineWrite.Release(),
                                      outputRead.Release(), errorsRead.Release());
}

std::string ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return Utf8(path);
    }
    path.resize(path.size() * 2);
  }
}

class RealProcessService : public ProcessService {
 public:
  std::unique_ptr<ChildProcess> StartChild(const std::string& program, const std::vector<std::string>& args,
                                           std::string* error) override {
    return StartWin32Child(program, args, error);
  }
  // Taken once, at start (main asks first): Windows keeps no handle on the running file as
  // /proc/self/exe does, and an update may rename the running file aside and put another in its
  // place meanwhile; the path of the start is at least the file that was started.
  std::string OwnExecutablePath() override {
    static const std::string path = ModulePath();
    return path;
  }
};

}  // namespace

std::string HostName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  return ::GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
}

std::string UserName() {
  char name[257] = {};
  DWORD size = sizeof name;
  return ::GetUserNameA(name, &size) && size > 0 ? std::string(name, size - 1) : std::string();
}

namespace {

// The lifeline's reader: a thread of its own, so that the stop byte and the end of file are heard
// while a step holds the main thread for minutes. It touches nothing but the interrupt count.
// TerminateProcess, not ExitProcess, as for a Ctrl-C: the main thread may hold a lock that a
// DLL's detach code would wait for.
void ReadLifeline() {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  for (;;) {
    char bytes[64];
    DWORD n = 0;
    if (!::ReadFile(input, bytes, sizeof bytes, &n, nullptr) || n == 0) {
      ::TerminateProcess(::GetCurrentProcess(), 130);
      return;
    }
    for (DWORD i = 0; i < n; ++i) {
      if (bytes[i] == kLifelineStopByte) RequestInterrupt();
    }
  }
}

}  // namespace

void HoldLifeline() { std::thread(ReadLifeline).detach(); }

namespace win32 {

ProcessService& RealProcesses() {
  static RealProcessService processes;
  return processes;
}

}  // namespace win32

}  // namespace platform
