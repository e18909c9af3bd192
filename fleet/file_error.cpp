/*
 * Builds the one-line reason for a failed file read or write from the platform's last error: its
 * number on Windows, strerror's text elsewhere.
 */
#include "fleet/file_error.h"

#include <cstring>

#include "platform/file.h"

namespace fleet {

std::string FileErrorText(const std::string& what, const std::string& path) {
#ifdef _WIN32
  return what + " " + path + ": error " + std::to_string(platform::GetLastError());
#else
  return what + " " + path + ": " + std::strerror(platform::GetLastError());
#endif
}

}  // namespace fleet
