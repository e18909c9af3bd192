#pragma once
// Reading a command line: the arguments one after another, an option's value from the argument
// after it, and whole numbers within a range. Its own file because bsplift, the controller
// simulator and the test tools each read options; each keeps its own options, texts and exit
// codes, and this is what they share.
#include <charconv>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace base {

class ArgumentReader {
 public:
  // Reads args from index `first` on (1 skips a program name or a command word).
  explicit ArgumentReader(std::vector<std::string> args, size_t first = 1);
  // The arguments of main(), the program name skipped.
  ArgumentReader(int argc, char** argv);

  // Whether an argument is left to take.
  bool More() const { return next < args.size(); }
  // Takes the next argument; call only while More().
  const std::string& Take() { return args[next++]; }
  // Takes the next argument as the value of the option just taken; 0 when none is left (nothing
  // is taken then), 1 otherwise.
  int TakeValue(std::string* value);

 private:
  std::vector<std::string> args;
  size_t next;
};

// The whole of `text` as a decimal number from min to max, in *out; 0 (and *out as it was) when
// the text is empty, has anything besides the number (a sign for unsigned types, spaces, a
// fraction for whole types), or the number is out of range.
template <typename T>
int ParseNumber(std::string_view text, T min, T max, T* out) {
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < min || value > max) return 0;
  *out = value;
  return 1;
}

}  // namespace base
