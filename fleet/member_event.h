#pragma once
// The event stream of `bsplift upgrade MAC --events`: one JSON object a line for everything the
// upgrade shows. Members of a site run write it and their parent reads it; any program that drives
// bsplift may read it as well, so its names and fields are a contract (the README lists them). The
// fields below carry the names of their JSON keys.
#include <cstdint>
#include <string>
#include <vector>

#include "fleet/listing.h"

namespace fleet {

enum class EventKind {
  Listed,   // the controller's line was selected: its listing follows
  Started,  // the warning was answered Yes and the upgrade dialog opened
  Log,      // a log line, once final
  Bars,     // the total and file bars, in percent, a few times a second at most
  Box,      // a message box: its text and the answer it got
  File,     // a copy step decided what became of its file
  Verify,   // --verify: what reading a file back from the controller found
  Result,   // the end: the exit code, the summary's words and each planned file's verdict
};

// What became of one payload file the plan held.
struct FileVerdict {
  std::string path;     // as the log names it ("BSP/UPGRADE\\NAME")
  std::string verdict;  // "unchanged", "sent" or "failed"
  // What reading it back found, "unchanged", "differs" or "missing"; "" when it was not read back
  // (no --verify, this PC as the target, or the read-back stopped before it). The key is left out
  // then.
  std::string verify = "";
};

// The longest event line a reader takes; a longer one is no event of this program's (the longest
// real ones, a result with its files or a log line, stay far below).
inline constexpr size_t kMaxEventLineBytes = 1024 * 1024;

struct MemberEvent {
  EventKind event = EventKind::Log;
  Listing listing;      // Listed: "mac", "address", "port", "model", "type", "subtype", "line"
  std::string line;     // Log
  std::string text;     // Box
  std::string answer;   // Box: "yes", "no" or "ok"
  int total = 0;        // Bars, percent
  int item = 0;         // Bars, percent
  std::string path;     // File, Verify
  std::string verdict;  // File
  std::string verify;   // Verify: "unchanged", "differs" or "missing"
  int exit = 0;         // Result
  std::string result;   // Result: the summary's words
  std::vector<FileVerdict> files;  // Result
};

// One line of JSON, without its new line. Texts from the LAN that are not UTF-8 are replaced, not
// fatal.
std::string EncodeEvent(const MemberEvent& event);
// 1 when `line` is an event this build knows, every field of it present and of its type (numbers
// whole and in range), filled into *event; 0 for anything else (a line a crashing member left
// half-written included).
int DecodeEvent(const std::string& line, MemberEvent* event);

}  // namespace fleet
