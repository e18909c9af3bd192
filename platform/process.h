#pragma once
// Child processes for a site run: bsplift starting itself once per controller, reading what each
// member writes on its standard output and error through pipes, and holding it by a lifeline.
// Started through the platform seam (ProcessService in platform/services.h), so that a test plays
// the members in process.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// A child's standard input is its lifeline: a pipe from its parent, which nothing else holds. One
// kLifelineStopByte on it asks the child to stop as a Ctrl-C would; its end of file (the parent
// closed it, or ended, however it ended: an exec that clears a parent-death signal does not clear
// this) tells the child to end at once.
inline constexpr char kLifelineStopByte = 'S';

// One child, started by StartChild. Destroying it ends the child (at once) if it still runs and
// reaps it.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;

  // The system's process id.
  virtual uint32_t Id() const = 0;
  // Appends what the child has written to its standard output since the last call, without
  // blocking. 1 while the pipe is open; 0 once the child closed it (ended) and all was read.
  virtual int ReadOutput(std::string* out) = 0;
  // The same for its standard error.
  virtual int ReadErrors(std::string* out) = 0;
  // Asks the child to stop after its current step: the stop byte on its lifeline. Never blocks.
  virtual void AskToStop() = 0;
  // 1 once the child has ended, with its exit code in *code (on Linux 128 + the signal's number
  // for a child a signal ended); 0 while it runs.
  virtual int Exited(int* code) = 0;
  // Ends the child at once (SIGKILL; TerminateProcess). Its exit code is then 137 on both systems.
  virtual void Kill() = 0;
};

// Starts the program at the path `program` (not searched for along PATH) with `args` (args[0] is
// the name it is given, as argv[0]): standard input its lifeline, standard output and error
// pipes to this process, no console (on Windows: no console window either, and no console
// event reaches it). The child has a process group of its own, so nothing typed at this
// process's terminal reaches it; a job object ends it with this process on Windows, and on Linux
// a parent-death signal (until an exec clears it) besides the lifeline. Null with a reason in
// *error when it cannot be started.
std::unique_ptr<ChildProcess> StartChild(const std::string& program, const std::vector<std::string>& args,
                                         std::string* error);

// The running executable itself, to start it again as a member: "/proc/self/exe" on Linux, so
// that a package upgrade that replaces the file mid-run cannot swap the members' program; the
// module's path taken at the first call on Windows (main makes it at start).
std::string OwnExecutablePath();

// Who runs this process, and where, as a record of the run names them: the PC's name and the
// user's login name ("" when the system does not say).
std::string HostName();
std::string UserName();

// The child's side of the lifeline: from now on a stop byte on standard input counts as
// RequestInterrupt, and its end of file ends this process at once (exit code 130). On Linux the
// parent-death signal is set again, by the child itself, which no exec clears. Real processes only.
void HoldLifeline();

}  // namespace platform
