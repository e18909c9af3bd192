#pragma once
// Says once, on stderr, why discovery may hear less than it should (no adapter, port 444 not
// allowed or in use), so that an empty list is never a mystery.
#include <cstdint>
#include <string>

#include "app/main_dialog.h"
#include "cli/console.h"

void ReportDiscoveryProblems(CPKGLIFTDlg& dialog, const Console& console);

// Why port 444 on `address` could not be bound (socket error `error`), and what it means, as one
// line without its new line; `program` as the person ran it, for the setcap command it suggests.
// A site run's relay says the same when its own bind fails.
std::string BindProblemText(uint32_t address, int error, const std::string& program);
