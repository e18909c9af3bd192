#pragma once
// Says once, on stderr, why discovery may hear less than it should (no adapter, port 444 not
// allowed or in use), so that an empty list is never a mystery.
#include "app/main_dialog.h"
#include "cli/console.h"

void ReportDiscoveryProblems(CPKGLIFTDlg& dialog, const Console& console);
