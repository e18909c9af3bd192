// One page, two renderings: the help wraps to its width and keeps examples as written; the man
// page never lets a line of text become a roff request, and writes options as they are typed.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cli/usage.h"
#include "base/usage_page.h"
#include "sim/tool_usage.h"

namespace {

base::UsagePage Page() {
  base::UsagePage page;
  page.program = "tool";
  page.purpose = "do a thing";
  page.synopsis = {"run [--fast] FILE"};
  page.description = {std::string(30, 'a') + " " + std::string(40, 'b') + " " + std::string(40, 'c') + " end",
                      ".starts with a dot and holds a back\\slash"};
  base::UsageSection run{"run", true, {"Runs it."}, {{"--fast", "quickly"}, {"--a-very-long-option VALUE", "long"}}, {}};
  base::UsageSection example{"Example", false, {"  first line\n    second line"}, {}, {"'quoted start"}};
  page.sections = {run, example};
  page.seeAlso = {"other(1)"};
  return page;
}

TEST(UsagePage, HelpWrapsAtItsWidthAndKeepsExamplesLineForLine) {
  const std::string help = base::HelpText(Page());
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), base::kHelpWidth) << line;
  EXPECT_EQ(help.rfind("usage: tool run [--fast] FILE\n", 0), 0u);
  // 30 a's + 40 b's fit in 100 columns; the c's do not.
  EXPECT_NE(help.find("\n" + std::string(30, 'a') + " " + std::string(40, 'b') + "\n" + std::string(40, 'c') + " end\n"),
            std::string::npos);
  EXPECT_NE(help.find("\nrun\n  Runs it.\n  --fast            quickly\n"), std::string::npos);
  // A term too wide for its column puts its text on the next line, at the column.
  EXPECT_NE(help.find("\n  --a-very-long-option VALUE\n                    long\n"), std::string::npos);
  EXPECT_NE(help.find("\nExample:\n    first line\n      second line\n\n  'quoted start\n"), std::string::npos);
  EXPECT_NE(help.find("\nSee also: other(1)\n"), std::string::npos);
}

// Long synopsis forms wrap under their command word; every line of both programs' help fits.
TEST(UsagePage, TheProgramsOwnHelpFitsItsWidth) {
  for (const std::string& help : {UsageText(true), UsageText(false), base::HelpText(sim::ControllerSimUsagePage())}) {
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), base::kHelpWidth) << line;
  }
  EXPECT_NE(UsageText(true).find("\n       bsplift upgrade --all [--filter ENTRY]"), std::string::npos);
  EXPECT_NE(UsageText(true).find("\n                       [RULES...]\n"), std::string::npos);
}

TEST(UsagePage, ManPageEscapesWhatRoffWouldReadAsRequests) {
  const std::string man = base::ManPage(Page(), "1.2.3", "2026-12-13");
  EXPECT_NE(man.find(".TH TOOL 1 \"2026-12-13\" \"tool 1.2.3\" \"User Commands\"\n"), std::string::npos);
  EXPECT_NE(man.find(".SH NAME\ntool \\- do a thing\n"), std::string::npos);
  const struct {
    const char* expected;
    const char* why;
  } cases[] = {
      {"\n\\&.starts with a dot and holds a back\\eslash\n", "a leading dot and a backslash stay text"},
      {"\n\\&'quoted start\n", "a leading quote stays text"},
      {"\n.TP\n\\fB\\-\\-fast\\fR\nquickly\n", "an option in bold, its hyphens as typed"},
      {"\n.TP\n\\fB\\-\\-a\\-very\\-long\\-option\\fR \\fIVALUE\\fR\nlong\n", "what an option takes in italics"},
      {"\n.SH COMMANDS\n.SS run\n", "a command is a subsection of COMMANDS"},
      {"\n.SH EXAMPLE\n", "another section is a section of its own"},
      {"\n.nf\n.RS 4\n  first line\n    second line\n.RE\n.fi\n", "an example unfilled, line for line"},
      {"\n.SH SEE ALSO\n\\fBother\\fR(1)\n", "see also"},
  };
  for (const auto& c : cases) EXPECT_NE(man.find(c.expected), std::string::npos) << c.why << "\n" << man;
}

}  // namespace
