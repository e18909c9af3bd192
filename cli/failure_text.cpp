/*
 * Turns a StartFailure into the sentence shown for the controller at `target`.
 */
#include "cli/failure_text.h"

std::string StartFailureText(StartFailure failure, const std::string& target) {
  switch (failure) {
    case StartFailure::Connection:
      return "could not connect to " + target;
    case StartFailure::Login:
      return "the login to " + target + " failed (as type 1 and as type 9)";
    case StartFailure::SystemInformation:
      return target + " did not answer the system information request";
    case StartFailure::NoLine:
    // NoLine and None both end up with the text about the controller leaving the list.
    case StartFailure::None:
      break;
  }
  return "the controller left the list before Start could connect";
}
