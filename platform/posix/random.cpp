/*
 * Fills buffers with kernel random bytes and reads or sets environment variables, each returning 1
 * for success and 0 for failure.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "platform/random.h"

namespace platform {

int RandomBytes(void* buffer, size_t size) {
  auto* at = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    // getrandom may return fewer bytes than asked, so the loop advances until all are filled.
    ssize_t n = getrandom(at, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    at += n;
    size -= size_t(n);
  }
  return 1;
}

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and an empty one both yield "".
  return value ? value : "";
}

int SetEnvironmentValue(const char* name, const std::string& value) { return setenv(name, value.c_str(), 1) == 0; }

}  // namespace platform
