/*
 * Keeps one Services record for the whole process and sends every free function of the platform
 * through it. Install swaps the record and hands back the old one, and each accessor (Clock,
 * Network, Files, ConsoleIo, Processes) uses the installed pointer or, when it is null, the
 * os::Real one. The forwarding functions look the service up on every call, so an Install takes
 * effect from the next call on. The waiting calls (Sleep, WaitReadable, WaitWritable, WaitReady,
 * WaitAny) do not call their service once: they pass the wait and a per-slice callback to
 * WaitInSlices.
 */
#include "platform/services.h"

#include "platform/clock.h"
#include "platform/real.h"
#include "platform/wait_hook.h"

namespace platform {
namespace {

// A function-local static, built on first use with every pointer null, so each service is the real
// one until something is installed.
Services& Current() {
  static Services installed;
  return installed;
}

}  // namespace

// The old record is copied before it is overwritten, so the caller can restore it by passing the
// returned value back to Install. World does this when it ends, which requires nested installs to
// be undone in reverse order.
Services Install(const Services& services) {
  Services previous = Current();
  Current() = services;
  return previous;
}

// Returns a copy. To change one service, change a field and install the copy again, which is how
// World::SetFiles adds its files.
Services Installed() { return Current(); }

// The pointer is read again on every call, so a service installed mid-run is used from the next
// call on.
ClockService& Clock() {
  ClockService* c = Current().clock;
  return c ? *c : os::RealClock();
}

NetworkService& Network() {
  NetworkService* n = Current().network;
  return n ? *n : os::RealNetwork();
}

FileService& Files() {
  FileService* f = Current().files;
  return f ? *f : os::RealFiles();
}

ConsoleService& ConsoleIo() {
  ConsoleService* c = Current().console;
  return c ? *c : os::RealConsole();
}

ProcessService& Processes() {
  ProcessService* p = Current().processes;
  return p ? *p : os::RealProcesses();
}

uint32_t GetTickCount() { return Clock().GetTickCount(); }
// The installed clock's Sleep is called once per slice. The lambda has no readiness to report, so
// it returns 0 for each slice.
void Sleep(uint32_t ms) {
  WaitInSlices(ms, [](uint32_t slice) {
    Clock().Sleep(slice);
    return 0;
  });
}

// Uses the installed clock's tick, so under a World it counts virtual milliseconds.
uint32_t MsSince(uint32_t then) { return ElapsedMs(GetTickCount(), then); }
int64_t SystemTimeMs() { return Clock().SystemTimeMs(); }

Socket OpenUdp() { return Network().OpenUdp(); }
Socket OpenTcp() { return Network().OpenTcp(); }
int Bind(Socket s, Endpoint local) { return Network().Bind(s, local); }
int SetBroadcast(Socket s, bool allow) { return Network().SetBroadcast(s, allow); }
int SetReceiveBuffer(Socket s, uint32_t bytes) { return Network().SetReceiveBuffer(s, bytes); }
int SendTo(Socket s, const void* data, int size, Endpoint to) { return Network().SendTo(s, data, size, to); }
int PendingBytes(Socket s, uint32_t* count) { return Network().PendingBytes(s, count); }
int RecvFrom(Socket s, void* buffer, int size, Endpoint* from) { return Network().RecvFrom(s, buffer, size, from); }
int Connect(Socket s, Endpoint to) { return Network().Connect(s, to); }
int Send(Socket s, const void* data, int size) { return Network().Send(s, data, size); }
int Recv(Socket s, void* buffer, int size) { return Network().Recv(s, buffer, size); }
int LocalEndpoint(Socket s, Endpoint* local) { return Network().LocalEndpoint(s, local); }
int Listen(Socket s, int backlog) { return Network().Listen(s, backlog); }
Socket Accept(Socket s, Endpoint* from) { return Network().Accept(s, from); }
// The socket is captured by value and Network() is looked up again for each slice, so every slice
// asks whichever service is installed at that moment.
int WaitReadable(Socket s, uint32_t ms) {
  return WaitInSlices(ms, [s](uint32_t slice) { return Network().WaitReadable(s, slice); });
}
int WaitWritable(Socket s, uint32_t ms) {
  return WaitInSlices(ms, [s](uint32_t slice) { return Network().WaitWritable(s, slice); });
}
int WaitReady(Socket s, int wanted, uint32_t ms) {
  return WaitInSlices(ms, [s, wanted](uint32_t slice) { return Network().WaitReady(s, wanted, slice); });
}
int SetSendTimeout(Socket s, uint32_t ms) { return Network().SetSendTimeout(s, ms); }
// The same entries array and count are passed to every slice.
int WaitAny(WaitEntry* entries, int count, uint32_t ms) {
  return WaitInSlices(ms, [entries, count](uint32_t slice) { return Network().WaitAny(entries, count, slice); });
}
int ShutdownReceive(Socket s) { return Network().ShutdownReceive(s); }
int ShutdownBoth(Socket s) { return Network().ShutdownBoth(s); }
int Close(Socket s) { return Network().Close(s); }
int LastSocketError() { return Network().LastSocketError(); }
int GetAddressCount(int* count) { return Network().GetAddressCount(count); }
int GetAdapters(std::vector<Adapter>* adapters) { return Network().GetAdapters(adapters); }

File OpenFile(const std::string& path, Access access, Disposition disposition) {
  return Files().OpenFile(path, access, disposition);
}
int ReadFile(File f, void* buffer, uint32_t size, uint32_t* done) { return Files().ReadFile(f, buffer, size, done); }
int WriteFile(File f, const void* data, uint32_t size, uint32_t* done) { return Files().WriteFile(f, data, size, done); }
int64_t SeekFile(File f, int64_t distance, SeekOrigin origin) { return Files().SeekFile(f, distance, origin); }
int64_t GetFileSize(File f) { return Files().GetFileSize(f); }
int CloseFile(File f) { return Files().CloseFile(f); }
int FlushFile(File f) { return Files().FlushFile(f); }
int ReplaceFile(const std::string& from, const std::string& to) { return Files().ReplaceFile(from, to); }
int DeleteFile(const std::string& path) { return Files().DeleteFile(path); }
int ListDirectory(const std::string& folder, std::vector<DirectoryEntry>* entries) {
  return Files().ListDirectory(folder, entries);
}
int CopyFile(const std::string& from, const std::string& to, bool failIfExists) {
  return Files().CopyFile(from, to, failIfExists);
}
uint32_t GetFileAttributes(const std::string& path) { return Files().GetFileAttributes(path); }
int SetFileAttributes(const std::string& path, uint32_t attributes) { return Files().SetFileAttributes(path, attributes); }
std::string GetCurrentDirectory() { return Files().GetCurrentDirectory(); }
int SetCurrentDirectory(const std::string& path) { return Files().SetCurrentDirectory(path); }
int GetLastError() { return Files().GetLastError(); }

}  // namespace platform

namespace platform {

int InterruptCount() { return ConsoleIo().InterruptCount(); }
// True as soon as any interrupt has been counted. The count is never compared with an earlier
// value here.
bool InterruptRequested() { return InterruptCount() > 0; }
int SuspendCount() { return ConsoleIo().SuspendCount(); }
int WriteSome(StandardStream stream, const char* data, int size) { return ConsoleIo().WriteSome(stream, data, size); }
int TerminalSize(StandardStream stream, int* columns, int* rows) { return ConsoleIo().TerminalSize(stream, columns, rows); }

// Goes through the process seam, so an installed ProcessService can play the members in process
// instead of starting real programs.
std::unique_ptr<ChildProcess> StartChild(const std::string& program, const std::vector<std::string>& args,
                                         std::string* error) {
  return Processes().StartChild(program, args, error);
}
std::string OwnExecutablePath() { return Processes().OwnExecutablePath(); }

}  // namespace platform
