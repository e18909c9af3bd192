#pragma once
// The event stream of `bsplift upgrade MAC --events`: one JSON object a line for everything the
// upgrade shows. Members of a fleet write it and their parent reads it; any program that drives
// bsplift may read it as well, so its names and fields are a contract (the README lists them).
#include <cstdint>
#include <string>
#include <vector>

namespace fleet {

enum class EventKind {
  Listed,   // the controller's line was selected: its record follows
  Started,  // the warning was answered Yes and the upgrade dialog opened
  Log,      // a log line, once final
  Bars,     // the total and file bars, in percent, a few times a second at most
  Box,      // a message box: its text and the answer it got
  Result,   // the end: the exit code, the summary's words and each planned file's verdict
};

// What became of one payload file the plan held.
struct FileVerdict {
  std::string path;     // as the log names it ("BSP/UPGRADE\\NAME")
  std::string verdict;  // "unchanged", "sent" or "failed"
};

struct MemberEvent {
  EventKind kind = EventKind::Log;
  // Listed
  std::string mac;  // as the device list shows it
  std::string address;
  uint16_t port = 0;
  std::string model;
  int type = 0;
  int subtype = 0;
  // Listed: the device list's line; Log: the log line; Box: the box's text
  std::string text;
  std::string answer;  // Box: "yes", "no" or "ok"
  // Bars
  int totalPercent = 0;
  int itemPercent = 0;
  // Result
  int exitCode = 0;
  std::string words;
  std::vector<FileVerdict> files;
};

// One line of JSON, without its new line. Texts from the LAN that are not UTF-8 are replaced, not
// fatal.
std::string EncodeEvent(const MemberEvent& event);
// 1 when `line` is an event this build knows, filled into *event; 0 for anything else (a line a
// crashing member left half-written included).
int DecodeEvent(const std::string& line, MemberEvent* event);

}  // namespace fleet
