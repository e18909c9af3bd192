#pragma once
// What bsplift says about itself: one page that is both the --help text and the man page bsplift(1).
#include <string>

#include "base/usage_page.h"

// `withGui`: this build opens the dialogs as windows when no command is given.
base::UsagePage BspliftUsagePage(bool withGui);

// The --help text.
std::string UsageText(bool withGui = false);

// "ALL, R5, ...": the "Show Only:" entries that --filter takes.
std::string FilterEntriesText();
