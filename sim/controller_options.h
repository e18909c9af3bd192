#pragma once
// The options a controller is made from, by their command-line names. The simulator tool reads them
// from its arguments, and a site file's entries give the same ones in camelCase ("--answer-delay-ms"
// is "answerDelayMs"); both go through here, so that a value is taken or refused alike wherever it
// was written.
#include <string>
#include <vector>

namespace sim {

struct ControllerConfig;

// How an option's value is written.
enum class OptionValue {
  None,     // a flag: given or not
  Number,   // a whole number
  Text,
  Numbers,  // whole numbers separated by commas
};

struct ControllerOption {
  const char* name;       // "--answer-delay-ms"
  const char* valueName;  // what the help calls the value ("N"); nullptr for a flag
  const char* help;
  OptionValue value;
  bool repeatable;        // each use adds one more to a set
};

// Every option, in the order the help lists them.
const std::vector<ControllerOption>& ControllerOptions();
// The option with this command-line name; nullptr when there is none.
const ControllerOption* FindControllerOption(const std::string& name);
// The option's name in a site file: "--second-text" is "secondText".
std::string CamelCaseName(const ControllerOption& option);

// Applies one use of the option: a flag turns on (value unread), a repeatable option adds value to
// its set, any other takes value in place of what it had. 1 when value is one the option takes;
// 0 leaves config as it was.
int ApplyControllerOption(const ControllerOption& option, const std::string& value, ControllerConfig* config);
// Takes back what uses of the option set: a flag goes off, a repeatable option's set is emptied.
// Other options are left alone; their next value replaces the one they have.
void ClearControllerOption(const ControllerOption& option, ControllerConfig* config);

}  // namespace sim
