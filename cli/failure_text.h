#pragma once
// Why no session came about, in the words a person is told, for `upgrade` and `check` alike.
#include <string>

#include "app/session_start.h"

// `target` is "address:port".
std::string StartFailureText(StartFailure failure, const std::string& target);
