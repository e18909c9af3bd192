#pragma once
// Child processes for the fleet: bsplift starting itself once per controller, reading what each
// member writes on its standard output through a pipe. Real processes only: the simulated platform
// has none, so this sits beside the seam rather than behind it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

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
  // 1 once the child has ended, with its exit code in *code (on Linux 128 + the signal's number
  // for a child a signal ended); 0 while it runs.
  virtual int Exited(int* code) = 0;
  // Asks the child to stop as a Ctrl-C at its console would (SIGINT; CTRL_BREAK_EVENT on Windows,
  // which the child's handler takes as a Ctrl-C). On Windows the event travels through the
  // console, so it reaches a child only while both are attached to the same one.
  virtual void Interrupt() = 0;
  // Ends the child at once (SIGKILL; TerminateProcess). Its exit code is then 137 on both systems.
  virtual void Kill() = 0;
};

// Starts the program at the path args[0] (not searched for along PATH) with args[1..]: standard
// input from the null device, standard output a pipe to this process, standard error this
// process's own. The child has a process group of its own, so a Ctrl-C typed at the terminal
// reaches this process only, and it ends when this process ends, however that happens (a
// parent-death signal on Linux; a job object that kills its processes when its last handle closes,
// on Windows). The Linux signal follows the thread that started the child, so call this from the
// main thread. Null with a reason in *error when it cannot be started.
std::unique_ptr<ChildProcess> StartChild(const std::vector<std::string>& args, std::string* error);

// The full path of this process's own executable, to start it again as a member.
std::string OwnExecutablePath();

}  // namespace platform
