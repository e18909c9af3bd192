#pragma once
// A program's usage, written once and shown two ways: as the text of --help and as the program's
// man page, so that the two cannot say different things. Plain text only: no OS service here; it
// sits in platform/ because both bsplift and the controller simulator describe themselves with it.
#include <string>
#include <vector>

namespace base {

// One term and what it means: an option ("--wait SECONDS"), an exit code, a file.
struct UsageEntry {
  std::string term;
  std::string text;  // one paragraph
};

// A paragraph is wrapped to the width of the help or the page, unless it holds a line break: then
// it is an example, shown line for line as written.
struct UsageSection {
  std::string title;
  // A command of the program ("list"): the help shows it as a block of its own, the man page as a
  // subsection of COMMANDS. Otherwise a section of its own in both ("Exit codes").
  bool command = false;
  std::vector<std::string> paragraphs;  // before the entries
  std::vector<UsageEntry> entries;
  std::vector<std::string> closing;  // paragraphs after the entries
};

struct UsagePage {
  std::string program;                   // "bsplift"
  std::string purpose;                   // what the man page's NAME says after the program's name
  std::vector<std::string> synopsis;     // one form of the command line each, without the program
  std::vector<std::string> description;  // paragraphs
  std::vector<UsageSection> sections;    // the commands first, then the other sections
  std::vector<std::string> seeAlso;      // "bsplift-controller-sim(1)"
};

// Columns of the help text.
inline constexpr size_t kHelpWidth = 100;

// The --help text.
std::string HelpText(const UsagePage& page);

// The man page in section 1 (man(7) macros). `version`: "1.0.0"; `date`: "2026-12-13".
std::string ManPage(const UsagePage& page, const std::string& version, const std::string& date);

}  // namespace base
