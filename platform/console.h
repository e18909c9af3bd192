#pragma once
// The console the command-line front end talks to: whether its standard streams are terminals,
// Ctrl-C and the signals that stand for it, and output that never blocks. The site run takes the
// interrupts, the writes and the terminal's size through the platform seam (ConsoleService in
// platform/services.h), so a test hands it its own.
namespace platform {

enum class StandardStream { Input, Output, Error };
bool IsTerminal(StandardStream stream);
// Connects the standard streams to the console the program was started from, where the system
// does not do it by itself (a windows program on Windows); streams redirected elsewhere stay, and
// the program is attached to that console all the same, so that its Ctrl-C reaches the program.
// Call it first, before anything is printed.
void AttachConsole();

// How a Ctrl-C is taken once InstallInterruptHandler ran (a process started with Ctrl-C ignored
// keeps ignoring it).
enum class InterruptMode {
  // Ends the process at once with exit code 130.
  Immediate,
  // The first only counts (InterruptCount, `notice` on stderr); the next ends the process at once.
  Soft,
  // A site run: SIGTERM and SIGHUP count as Ctrl-C does (on Windows, Ctrl+Break and the console
  // closing), unless the process was started with them ignored (nohup). The first two only count
  // (the run says what it does, and stops its members itself, from its own loop, and still writes
  // its record); a third ends the process at once (130). Meanwhile Ctrl-Z does not stop the process
  // (it counts in SuspendCount), nor does a terminal read or write from the background, and a
  // closed pipe fails its write instead of ending the process. `notice` is not used.
  Site,
};
void InstallInterruptHandler();
// `notice` must live as long as the mode (a signal handler writes it).
void SetInterruptMode(InterruptMode mode, const char* notice);
// Interrupts counted so far (and stop requests of a site run's parent, RequestInterrupt).
int InterruptCount();
bool InterruptRequested();
// Counts one interrupt as a Ctrl-C would in the Soft mode, whatever the mode: how a member of a
// site run hears its parent's stop request.
void RequestInterrupt();
// Ctrl-Z presses the Site mode kept from stopping the process.
int SuspendCount();

// Writes up to `size` bytes to the stream without ever blocking: the bytes taken, 0 when it takes
// none now (a full pipe, a terminal that does not keep up), -1 once it is gone (its reader closed
// it) or failed for good.
int WriteSome(StandardStream stream, const char* data, int size);
// The terminal's width and height in characters: 1, or 0 when the stream is no terminal.
int TerminalSize(StandardStream stream, int* columns, int* rows);

}  // namespace platform
