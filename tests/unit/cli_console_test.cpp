// The warning's question at the terminal: which answers are Yes, where the question goes, and No
// when nobody can answer.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

#include "cli/console.h"

namespace {

// Terminal wires a Console to two string streams and a scripted readLine, so each test sees
// exactly what AskYes wrote and decides what it reads back.
struct Terminal {
  std::ostringstream err;
  std::ostringstream prompt;
  Console console;

  // `typed`: the line the person types; nullopt: the input ends first.
  Terminal(bool isTerminal, std::optional<std::string> typed, bool ownPrompt = false) {
    // Every case sets err; prompt is set only when ownPrompt is true, which is how the last test
    // sends the question to the prompt stream instead of err.
    console.err = &err;
    if (ownPrompt) console.prompt = &prompt;
    console.inputIsTerminal = isTerminal;
    // The lambda holds its own copy of typed; returning false stands for input that ends before
    // any line, the nullopt case.
    console.readLine = [typed](std::string* line) {
      if (!typed) return false;
      *line = *typed;
      return true;
    };
  }
};

TEST(AskYes, OnlyYLowerOrUpperAndYesAreYes) {
  const struct {
    std::optional<std::string> typed;
    bool yes;
  } cases[] = {{"y", true},    {"Y", true},     {"yes", true},         {"", false},  {"n", false},
               {"YES", false}, {"yes ", false}, {"yes please", false}, {"no", false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    Terminal t(true, c.typed);
    EXPECT_EQ(AskYes(t.console, "Upgrade 0050C2000001?"), c.yes) << (c.typed ? "\"" + *c.typed + "\"" : "end of input");
    // The question is written once, with " [y/N] " after it, whatever is then typed.
    EXPECT_EQ(t.err.str(), "Upgrade 0050C2000001? [y/N] ");
  }
}

TEST(AskYes, WithoutATerminalItSaysSoAndTakesNoWithoutReading) {
  Terminal t(false, "y");
  EXPECT_FALSE(AskYes(t.console, "Upgrade these 3 controllers?"));
  // The scripted "y" is never used: without a terminal the answer is No.
  EXPECT_EQ(t.err.str(), "No terminal to answer on: taken as No (--yes answers Yes).\n");
}

TEST(AskYes, TheQuestionGoesToThePromptStreamWhenThereIsOne) {
  Terminal t(true, "yes", true);
  EXPECT_TRUE(AskYes(t.console, "Upgrade 0050C2000001?"));
  EXPECT_EQ(t.prompt.str(), "Upgrade 0050C2000001? [y/N] ");
  EXPECT_EQ(t.err.str(), "");
}

}  // namespace
