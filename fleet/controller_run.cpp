/*
 * Appends controller log lines until a bound is reached, then only counts the dropped lines.
 */
#include "fleet/controller_run.h"

namespace fleet {

void ControllerRun::AddLog(const std::string& line) {
  if (log.size() >= kMaxLogLines || logBytes + line.size() > kMaxLogBytes) {
    ++logDropped;
    return;
  }
  log.push_back(line);
  logBytes += line.size();
}

}  // namespace fleet
