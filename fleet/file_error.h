#pragma once
// The one-line reason a person reads when a file of the run (its report, an earlier report) could
// not be written or read.
#include <string>

namespace fleet {

// "`what` `path`: reason", the reason being what the platform's last file call failed with (the
// system's words for errno on POSIX, the error number on Windows).
std::string FileErrorText(const std::string& what, const std::string& path);

}  // namespace fleet
