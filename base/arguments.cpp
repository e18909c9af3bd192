// Taking arguments one after another (see arguments.h).
#include "base/arguments.h"

namespace base {

ArgumentReader::ArgumentReader(std::vector<std::string> args, size_t first) : args(std::move(args)), next(first) {}

ArgumentReader::ArgumentReader(int argc, char** argv) : args(argv, argv + argc), next(1) {}

int ArgumentReader::TakeValue(std::string* value) {
  if (!More()) return 0;
  *value = Take();
  return 1;
}

}  // namespace base
