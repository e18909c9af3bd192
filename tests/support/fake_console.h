#pragma once
// The console as a test plays it, installed as the process's ConsoleService while it lives:
// interrupts and Ctrl-Z presses the test counts in, what the program wrote on each stream, a
// stream that takes only so much (a terminal that does not keep up) or is gone (its reader closed
// it), and the terminal's size.
#include <algorithm>
#include <functional>
#include <string>

#include "platform/services.h"

namespace testing_support {

class FakeConsole : public platform::ConsoleService {
 public:
  FakeConsole() {
    previous = platform::Installed();
    platform::Services mine = previous;
    mine.console = this;
    platform::Install(mine);
  }
  ~FakeConsole() override {
    platform::Services now = platform::Installed();
    now.console = previous.console;
    platform::Install(now);
  }
  FakeConsole(const FakeConsole&) = delete;
  FakeConsole& operator=(const FakeConsole&) = delete;

  int InterruptCount() override { return interrupts; }
  int SuspendCount() override { return suspends; }
  int WriteSome(platform::StandardStream stream, const char* data, int size) override {
    Stream& s = stream == platform::StandardStream::Error ? err : out;
    if (s.gone) return -1;
    if (s.room == 0 && size > 0 && s.onRefused) s.onRefused();
    int taken = s.room < 0 ? size : std::min(size, s.room);
    if (s.room >= 0) s.room -= taken;
    s.text.append(data, size_t(taken));
    return taken;
  }
  int TerminalSize(platform::StandardStream, int* c, int* r) override {
    if (columns <= 0) return 0;
    *c = columns;
    *r = rows;
    return 1;
  }

  struct Stream {
    std::string text;  // everything written
    int room = -1;     // bytes it takes before it stops taking; -1: no end
    bool gone = false;
    // Called when a write finds no room, before it is refused: the test may make room then.
    std::function<void()> onRefused;
  };
  Stream out;
  Stream err;
  int interrupts = 0;
  int suspends = 0;
  int columns = 0;  // 0: no terminal
  int rows = 0;

 private:
  platform::Services previous;
};

}  // namespace testing_support
