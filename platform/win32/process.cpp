// Child processes on Windows: CreateProcessW, suspended until the child is in the job object that
// ends it with this process.
#include "platform/win32/windows_api.h"

#include <io.h>

#include <algorithm>
#include <cstdio>

#include "platform/process.h"

namespace platform {

namespace {

// The exit code a killed child reports: 128 + SIGKILL, what the Linux side reports for the same
// Kill, so that a report reads the same on both systems (and 130 stays the code of a Ctrl-C).
constexpr UINT kKilledExitCode = 137;
// The output pipe's buffer: the events of a member between two looks of the parent.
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

// This process's standard error as the C runtime writes it: after AttachConsole and freopen the
// stream goes to the console while the process's standard handle may still be empty.
HANDLE OwnStandardError() {
  intptr_t h = _get_osfhandle(_fileno(stderr));
  if (h != -1 && h != -2) return reinterpret_cast<HANDLE>(h);
  return ::GetStdHandle(STD_ERROR_HANDLE);
}

// An inheritable duplicate of `h`; none when `h` is none or cannot be duplicated (the child then
// has no standard error).
OwnedHandle InheritableCopy(HANDLE h) {
  HANDLE copy = nullptr;
  if (h == nullptr || h == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return OwnedHandle();
  }
  return OwnedHandle(copy);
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

class Win32Child : public ChildProcess {
 public:
  Win32Child(HANDLE process, DWORD id, HANDLE output) : process(process), id(id), output(output) {}

  ~Win32Child() override {
    if (Running()) {
      ::TerminateProcess(process.Get(), kKilledExitCode);
      ::WaitForSingleObject(process.Get(), kTerminateWaitMs);
    }
  }

  uint32_t Id() const override { return id; }

  int ReadOutput(std::string* out) override {
    if (!output.Valid()) return 0;
    char buffer[kReadChunkBytes];
    for (size_t taken = 0; taken < kMaxReadPerCallBytes;) {
      DWORD available = 0;
      DWORD got = 0;
      // Peeking fails with ERROR_BROKEN_PIPE once the child's end is closed and nothing is left;
      // any other failure leaves nothing to read either.
      if (!::PeekNamedPipe(output.Get(), nullptr, 0, nullptr, &available, nullptr) ||
          (available > 0 && !::ReadFile(output.Get(), buffer, std::min(available, kReadChunkBytes), &got, nullptr))) {
        output.Close();
        return 0;
      }
      if (available == 0) return 1;
      out->append(buffer, got);
      taken += got;
    }
    return 1;
  }

  int Exited(int* code) override {
    if (Running()) return 0;
    DWORD exitCode = 0;
    ::GetExitCodeProcess(process.Get(), &exitCode);
    *code = int(exitCode);
    return 1;
  }

  // Sent only while the child runs: an id that names no process group any more may be taken for
  // the whole console, this process included.
  void Interrupt() override {
    if (Running()) ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, id);
  }

  void Kill() override {
    if (Running()) ::TerminateProcess(process.Get(), kKilledExitCode);
  }

 private:
  bool Running() const { return ::WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT; }

  OwnedHandle process;
  DWORD id;
  OwnedHandle output;
};

}  // namespace

std::unique_ptr<ChildProcess> StartChild(const std::vector<std::string>& args, std::string* error) {
  if (args.empty()) {
    *error = "cannot start a child: no program given";
    return nullptr;
  }
  const ChildJob& job = TheChildJob();
  if (!job.job) {
    *error = Reason(args[0], job.error);
    return nullptr;
  }
  // The program's path is taken as it is, as execv takes it on Linux: no search along PATH and no
  // ".exe" added.
  std::wstring program = Wide(args[0]);
  // The program's own name is quoted whole: the C runtime reads the first word up to the next
  // quote, without the backslash rules (a path holds no quote).
  std::wstring line = L"\"" + program + L"\"";
  for (size_t i = 1; i < args.size(); ++i) AppendQuoted(&line, Wide(args[i]));

  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, nullptr, kPipeBufferBytes)) {
    *error = Reason(args[0], ::GetLastError());
    return nullptr;
  }
  OwnedHandle outputRead(readEnd), outputWrite(writeEnd);
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  OwnedHandle input(
      ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!input.Valid() || !::SetHandleInformation(outputWrite.Get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    *error = Reason(args[0], ::GetLastError());
    return nullptr;
  }
  OwnedHandle errors = InheritableCopy(OwnStandardError());

  std::vector<HANDLE> inherited{input.Get(), outputWrite.Get()};
  if (errors.Valid()) inherited.push_back(errors.Get());
  InheritedHandles handleList(inherited);
  if (!handleList.Ready()) {
    *error = Reason(args[0], ::GetLastError());
    return nullptr;
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.Get();
  startup.StartupInfo.hStdOutput = outputWrite.Get();
  startup.StartupInfo.hStdError = errors.Get();
  startup.lpAttributeList = handleList.List();
  // A group of its own keeps a Ctrl-C typed at the console from reaching the child; CTRL_BREAK to
  // its group still does. Suspended until it is in the job, so that nothing it starts escapes it.
  DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &startup.StartupInfo, &started)) {
    *error = Reason(args[0], ::GetLastError());
    return nullptr;
  }
  OwnedHandle process(started.hProcess), thread(started.hThread);
  if (!::AssignProcessToJobObject(job.job, process.Get())) {
    DWORD code = ::GetLastError();
    ::TerminateProcess(process.Get(), kKilledExitCode);
    ::WaitForSingleObject(process.Get(), kTerminateWaitMs);
    *error = Reason(args[0], code);
    return nullptr;
  }
  ::ResumeThread(thread.Get());
  return std::make_unique<Win32Child>(process.Release(), started.dwProcessId, outputRead.Release());
}

std::string OwnExecutablePath() {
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

}  // namespace platform
