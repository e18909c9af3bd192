#pragma once
// What a command talks to. main() hands in the process's streams, terminal and Ctrl-C; tests their
// own.
#include <functional>
#include <iosfwd>
#include <string>

struct Console {
  std::string program = "bsplift";  // as the person would type it to run this binary
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  // Where a question to the person goes (the warning's [y/N]); null: err.
  std::ostream* prompt = nullptr;
  bool inputIsTerminal = false;
  bool outputIsTerminal = false;
  bool errorIsTerminal = false;
  // Reads one line typed at the terminal; false at its end.
  std::function<bool(std::string*)> readLine;
  // True once a Ctrl-C asked the upgrade to stop.
  std::function<bool()> interrupted;
  // An upgrade dialog opened (true) or closed (false): while one is open a Ctrl-C asks it to stop.
  std::function<void(bool)> upgradeShown;
};

// Asks `question` with [y/N] on the prompt stream and reads the answer: true for y, Y or yes.
// Without a terminal to answer on it says so and takes No.
bool AskYes(const Console& console, const std::string& question);
