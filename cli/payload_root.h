#pragma once
// The payload an upgrade or a check works from: -C's folder and the BSP/UPGRADE folder in it.
#include <string>

#include "cli/console.h"

// Enters -C's folder, if one was named, and makes sure the payload folder is there and every file
// in it can be sent. Without the folder an upgrade would empty the controller's upgrade folder and
// still report success, and a check would find nothing to compare; a file too large for its
// announcement would fail the upgrade halfway. Every file of the folder is weighed, also one the
// chosen controller's plan would leave out: the plan is known only once the controller answers,
// and a file of that size in the payload is a mistake whichever controller it was meant for.
// False, with the reason on stderr, when any of that fails; nothing has gone on the network by then.
bool EnterPayloadRoot(const char* verb, const std::string& directory, Console& console);
