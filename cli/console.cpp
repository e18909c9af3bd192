#include "cli/console.h"

#include <ostream>

bool AskYes(const Console& console, const std::string& question) {
  std::ostream& prompt = console.prompt ? *console.prompt : *console.err;
  if (!console.inputIsTerminal) {
    prompt << "No terminal to answer on: taken as No (--yes answers Yes).\n";
    return false;
  }
  prompt << question << " [y/N] " << std::flush;
  std::string answer;
  return console.readLine && console.readLine(&answer) && (answer == "y" || answer == "Y" || answer == "yes");
}
