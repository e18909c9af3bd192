#include "platform/win32/windows_api.h"

#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>

#include "platform/random.h"

namespace platform {

int RandomBytes(void* buffer, size_t size) {
  auto* at = static_cast<PUCHAR>(buffer);
  // One call takes a ULONG's worth at most.
  while (size > 0) {
    const ULONG chunk = ULONG(std::min<size_t>(size, 1u << 30));
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, at, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return 0;
    at += chunk;
    size -= chunk;
  }
  return 1;
}

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// An empty value removes the variable here, which EnvironmentValue reads the same way ("").
int SetEnvironmentValue(const char* name, const std::string& value) { return _putenv_s(name, value.c_str()) == 0; }

}  // namespace platform
