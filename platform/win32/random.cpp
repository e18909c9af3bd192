#include "platform/win32/windows_api.h"

#include <bcrypt.h>

#include <cstdlib>

#include "platform/random.h"

namespace platform {

int RandomBytes(void* buffer, size_t size) {
  return BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer), ULONG(size),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG))
             ? 1
             : 0;
}

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

int SetEnvironmentValue(const char* name, const std::string& value) { return _putenv_s(name, value.c_str()) == 0; }

}  // namespace platform
